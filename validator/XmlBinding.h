// The XML binding framework: a schema declared once as a tree of bindings
// reads an XML document straight into in-memory records. Each binding makes
// the element handler that fills its record; handlers receive the reader's
// events through a CQXmlHandlerStack. Bindings own their children's
// bindings; the caller of a parse owns the root binding and the records.
// Everything runs on the parsing thread. Declaration failures answer
// 0xE0010001; parse results are those of the handlers and the reader:
// 0xE0010045 (not taken / unknown where skipping is not allowed),
// 0xE001004F (an element bound once occurs again).
#pragma once

#include "base/core/OrnCallGuarded.h"
#include "base/core/ResultCodes.h"
#include "base/streams/IOrnStream.h"
#include "validator/CQXmlHandlerStack.h"
#include "validator/XmlElementSpec.h"

#include <memory>
#include <new>
#include <string>
#include <vector>

class IQXmlBinding {
public:
    virtual ~IQXmlBinding() = default;
    // Makes the handler that fills `record` (untyped: the bound object),
    // with `parent` the enclosing element's handler (none for the root) and
    // `spec` the way it is matched. `out` receives it only on success.
    [[nodiscard]] virtual OrnCode CreateHandler(CQXmlHandlerStack& stack,
                                                std::unique_ptr<CQXmlElementHandler>& out, void* record,
                                                CQXmlElementHandler* parent, const XmlElementSpec& spec) = 0;
};

// Fills a string: an attribute value, an element's text, or the parent's
// own text when unwrapped.
class CQXmlTextBinding final : public IQXmlBinding {
public:
    [[nodiscard]] OrnCode CreateHandler(CQXmlHandlerStack& stack, std::unique_ptr<CQXmlElementHandler>& out,
                                        void* record, CQXmlElementHandler* parent,
                                        const XmlElementSpec& spec) override;
};

// Forwards to the inner binding with the record replaced by one member.
template <class Record, class Member>
class CQXmlMemberBinding final : public IQXmlBinding {
public:
    CQXmlMemberBinding(Member Record::*member, std::unique_ptr<IQXmlBinding> inner)
        : m_member(member), m_inner(std::move(inner))
    {
    }
    [[nodiscard]] OrnCode CreateHandler(CQXmlHandlerStack& stack, std::unique_ptr<CQXmlElementHandler>& out,
                                        void* record, CQXmlElementHandler* parent,
                                        const XmlElementSpec& spec) override
    {
        return m_inner->CreateHandler(stack, out, &(static_cast<Record*>(record)->*m_member), parent, spec);
    }

private:
    Member Record::*m_member;
    std::unique_ptr<IQXmlBinding> m_inner;
};

class CQXmlElementBinding;

// A repeated element filling a vector of item records; the item type is
// known only to the typed subclass.
class CQXmlCollectionBindingBase : public IQXmlBinding {
public:
    explicit CQXmlCollectionBindingBase(std::unique_ptr<CQXmlElementBinding> itemBinding);
    ~CQXmlCollectionBindingBase() override;
    [[nodiscard]] OrnCode CreateHandler(CQXmlHandlerStack& stack, std::unique_ptr<CQXmlElementHandler>& out,
                                        void* record, CQXmlElementHandler* parent,
                                        const XmlElementSpec& spec) override;

    CQXmlElementBinding& ItemBinding() { return *m_itemBinding; }
    // Appends a default item; null when memory runs out.
    virtual void* AppendItem(void* vector) = 0;
    virtual void RemoveLastItem(void* vector) = 0;

private:
    std::unique_ptr<CQXmlElementBinding> m_itemBinding;
};

template <class Item>
class CQXmlCollectionBinding final : public CQXmlCollectionBindingBase {
public:
    using CQXmlCollectionBindingBase::CQXmlCollectionBindingBase;
    void* AppendItem(void* vector) override
    {
        Item* item = nullptr;
        const OrnCode code = OrnCallGuarded([&] {
            item = &static_cast<std::vector<Item>*>(vector)->emplace_back();
            return rc::Ok;
        });
        return OrnSucceeded(code) ? item : nullptr;
    }
    void RemoveLastItem(void* vector) override
    {
        auto* items = static_cast<std::vector<Item>*>(vector);
        if (!items->empty()) {
            items->pop_back();
        }
    }
};

// An element whose children fill the members of one record.
class CQXmlElementBinding final : public IQXmlBinding {
public:
    explicit CQXmlElementBinding(std::u16string elementName) : name(std::move(elementName)) {}

    [[nodiscard]] OrnCode CreateHandler(CQXmlHandlerStack& stack, std::unique_ptr<CQXmlElementHandler>& out,
                                        void* record, CQXmlElementHandler* parent,
                                        const XmlElementSpec& spec) override;

    // Declaration: each adds one child in order; flags of the child just
    // added are then set through LastChild().
    template <class Record>
    [[nodiscard]] OrnCode AddAttribute(const char16_t* attributeName, std::u16string Record::*member)
    {
        return AddChild(true, attributeName,
                        MakeMember(member, std::unique_ptr<IQXmlBinding>(new (std::nothrow) CQXmlTextBinding)));
    }
    // An element whose text fills the member.
    template <class Record>
    [[nodiscard]] OrnCode AddTextElement(const char16_t* elementName, std::u16string Record::*member)
    {
        std::unique_ptr<CQXmlElementBinding> inner(new (std::nothrow) CQXmlElementBinding(elementName));
        if (!inner || OrnFailed(inner->AddOwnText())) {
            return rc::OutOfMemory;
        }
        return AddChild(false, elementName, MakeMember(member, std::unique_ptr<IQXmlBinding>(inner.release())));
    }
    // A repeated element filling the vector member; `itemBinding` declares
    // one item.
    template <class Record, class Item>
    [[nodiscard]] OrnCode AddCollection(const char16_t* itemName, std::vector<Item> Record::*member,
                                        std::unique_ptr<CQXmlElementBinding> itemBinding)
    {
        if (!itemBinding) {
            return rc::OutOfMemory;
        }
        std::unique_ptr<IQXmlBinding> collection(new (std::nothrow)
                                                     CQXmlCollectionBinding<Item>(std::move(itemBinding)));
        if (!collection) {
            return rc::OutOfMemory;
        }
        return AddChild(false, itemName, MakeMember(member, std::move(collection)));
    }
    // The text child: the record itself is the string that the element's own
    // text fills.
    [[nodiscard]] OrnCode AddOwnText();

    ChildDescriptor& LastChild() { return children.back(); }

    std::u16string name;
    std::vector<ChildDescriptor> children;
    std::vector<std::pair<std::u16string, std::u16string>> fixedAttributes;

private:
    template <class Record, class Member>
    static std::unique_ptr<IQXmlBinding> MakeMember(Member Record::*member, std::unique_ptr<IQXmlBinding> inner)
    {
        if (!inner) {
            return nullptr;
        }
        return std::unique_ptr<IQXmlBinding>(new (std::nothrow)
                                                 CQXmlMemberBinding<Record, Member>(member, std::move(inner)));
    }
    [[nodiscard]] OrnCode AddChild(bool isAttribute, const char16_t* childName,
                                   std::unique_ptr<IQXmlBinding> binding);
};

// Parses one XML document from the stream's position into `record`,
// matching the root element by `spec`; returns the reader's result.
[[nodiscard]] OrnCode ParseXmlWithBinding(IQXmlBinding& binding, IOrnStream* stream, void* record,
                                          const XmlElementSpec& spec);
