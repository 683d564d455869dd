/*
 * Turns a tree of bindings into handlers that match XML events and write the values into records.
 * A record handler makes the handlers of its declared children up front; a collection makes its
 * item's handler only when an element arrives. An element is offered to the children in order, and
 * BadData means "not mine, try the next", while other codes end the search. The handler that takes
 * an element pushes itself on the stack, receives the events inside it, and reports to its parent
 * through ChildEnded when it closes.
 */
#include "validator/XmlBinding.h"

#include "validator/ParseXmlStream.h"

#include <utility>

namespace {

// An unwrapped record or collection starts at kOpen, since it has no element of its own to open
// it. kClosed is what makes a second occurrence detectable.
constexpr std::uint32_t kIdle = 0;
constexpr std::uint32_t kOpen = 1;
constexpr std::uint32_t kClosed = 2;
// Text handler only.
constexpr std::uint32_t kDone = 2;
// Set on a repeated value or a failed assignment; Validate then refuses the text as if it were
// missing.
constexpr std::uint32_t kFailed = 3;

OrnCode AssignText(std::u16string& target, std::u16string_view text)
{
    try {
        target.assign(text);
    } catch (const std::bad_alloc&) {
        return rc::OutOfMemory;
    }
    return rc::Ok;
}

OrnCode AppendText(std::u16string& target, std::u16string_view text)
{
    try {
        target.append(text);
    } catch (const std::bad_alloc&) {
        return rc::OutOfMemory;
    }
    return rc::Ok;
}

// A null expected name matches nothing, so a handler whose spec has no name cannot be opened by an
// element.
bool NameIs(const std::u16string* expected, std::u16string_view name)
{
    return expected != nullptr && *expected == name;
}

// Fills one record through one child handler per declared child.
class CQXmlRecordHandler final : public CQXmlElementHandler {
public:
    CQXmlRecordHandler(CQXmlHandlerStack& stack, CQXmlElementBinding& binding, void* record)
        : m_stack(stack), m_binding(binding), m_record(record)
    {
    }

    // Must succeed before the first event. Child records are built recursively down to text leaves
    // and collections. Children are all given this handler's record; a member binding in between
    // narrows it to the one member.
    OrnCode Init(CQXmlElementHandler* parent, const XmlElementSpec& spec)
    {
        m_parent = parent;
        try {
            m_children.reserve(m_binding.children.size());
            for (ChildDescriptor& child : m_binding.children) {
                XmlElementSpec childSpec = child.spec;
                // Leniency given to the root thus flows down to each child that does not keep its
                // own setting.
                if (child.inheritLenient) {
                    childSpec.lenient = spec.lenient;
                }
                std::unique_ptr<CQXmlElementHandler> handler;
                const OrnCode result = child.binding->CreateHandler(m_stack, handler, m_record, this, childSpec);
                if (OrnFailed(result)) {
                    return result;
                }
                m_children.push_back(std::move(handler));
            }
            m_spec = spec;
        } catch (const std::bad_alloc&) {
            return rc::OutOfMemory;
        }
        if (m_spec.unwrapped) {
            m_state = kOpen;
        }
        return rc::Ok;
    }

    // While open, the name belongs to a child; otherwise it is compared with this element's own
    // name. In a "type" of the var-type schema, "desc" is first refused by the "type-value"
    // collection with BadData and then taken by the "desc" child.
    OrnCode StartElement(std::u16string_view name) override
    {
        if (m_state == kOpen) {
            for (std::size_t i = 0; i < m_children.size(); ++i) {
                if (!m_binding.children[i].isElement) {
                    continue;
                }
                const OrnCode result = m_children[i]->StartElement(name);
                if (result != rc::BadData) {
                    return result;
                }
            }
            // An unwrapped record does not own the enclosing element, so the refusal must go back
            // for others to try. A lenient one swallows the unknown element with its subtree.
            if (m_spec.unwrapped || !m_spec.lenient) {
                return rc::BadData;
            }
            return m_stack.PushSkip();
        }
        // A spec without names falls back to the name in the binding.
        const std::u16string* expected = m_spec.LastName() != nullptr ? m_spec.LastName() : &m_binding.name;
        const bool matches = *expected == name;
        if (m_state == kClosed) {
            // AlreadyExists rather than BadData, so that the parent's search stops here and the
            // parse fails.
            return matches ? rc::AlreadyExists : rc::BadData;
        }
        if (!matches) {
            return rc::BadData;
        }
        m_state = kOpen;
        return m_stack.Push(this);
    }

    OrnCode Attribute(std::u16string_view elementName, std::u16string_view name,
                      std::u16string_view value) override
    {
        if (m_spec.IsExtraAttribute(name)) {
            return rc::Ok;
        }
        if (m_state != kOpen) {
            return rc::BadData;
        }
        for (const auto& fixed : m_binding.fixedAttributes) {
            if (fixed.first == name) {
                return rc::Ok;
            }
        }
        // Same search as for elements: BadData moves on to the next attribute child.
        for (std::size_t i = 0; i < m_children.size(); ++i) {
            if (!m_binding.children[i].isAttribute) {
                continue;
            }
            const OrnCode result = m_children[i]->Attribute(elementName, name, value);
            if (result != rc::BadData) {
                return result;
            }
        }
        return m_spec.unwrapped || !m_spec.lenient ? rc::BadData : rc::Ok;
    }

    // Collects the runs around child elements: "x", a skipped element, then "y" give "xy" at the
    // end.
    OrnCode Text(std::u16string_view text) override { return AppendText(m_textBuffer, text); }

    OrnCode EndElement(std::u16string_view) override
    {
        for (std::size_t i = 0; i < m_children.size(); ++i) {
            if (!m_binding.children[i].isElement) {
                continue;
            }
            // Children that take no text answer BadData, which is no error here. The call is made
            // for an empty buffer too, so an empty element still counts as present.
            const OrnCode result = m_children[i]->AcceptText(m_textBuffer);
            if (OrnFailed(result) && result != rc::BadData) {
                return result;
            }
        }
        m_state = kClosed;
        // Without a parent this is the root, and its validation result becomes the result of the
        // parse.
        return m_parent != nullptr ? m_parent->ChildEnded() : Validate();
    }

    // A missing value shows as a text leaf that never reached kDone. Its BadData climbs level by
    // level until a child declared optional absorbs it.
    OrnCode Validate() override
    {
        for (std::size_t i = 0; i < m_children.size(); ++i) {
            const OrnCode result = m_children[i]->Validate();
            if (OrnFailed(result) && !m_binding.children[i].spec.optional) {
                return result;
            }
        }
        return rc::Ok;
    }

private:
    CQXmlElementHandler* m_parent = nullptr;
    XmlElementSpec m_spec;
    CQXmlHandlerStack& m_stack;
    CQXmlElementBinding& m_binding;
    void* m_record;
    // Entry i belongs to m_binding.children[i], so the binding must not change while the handler
    // lives.
    std::vector<std::unique_ptr<CQXmlElementHandler>> m_children;
    std::uint32_t m_state = kIdle;
    std::u16string m_textBuffer;
};

// Fills a vector: every element offered while open becomes a trial item,
// which stays only when the item's handler takes the element and it ends.
class CQXmlCollectionHandler final : public CQXmlElementHandler {
public:
    CQXmlCollectionHandler(CQXmlHandlerStack& stack, CQXmlCollectionBindingBase& binding, void* vector,
                           CQXmlElementHandler* parent, XmlElementSpec spec)
        : m_stack(stack), m_parent(parent), m_binding(binding), m_vector(vector), m_spec(std::move(spec))
    {
        m_state = m_spec.unwrapped ? kOpen : kIdle;
    }
    // The item's handler goes first: its own collections still point into
    // the item that is removed after it.
    ~CQXmlCollectionHandler() override
    {
        m_itemHandler.reset();
        // Still set when the last element offered was refused or the parse stopped inside the
        // item.
        if (m_itemOpen) {
            m_binding.RemoveLastItem(m_vector);
        }
    }

    // Returning BadData leaves a default item at the end of the vector; the next element offered
    // or the destructor removes it.
    OrnCode StartElement(std::u16string_view name) override
    {
        if (m_state == kIdle) {
            if (!NameIs(m_spec.LastName(), name)) {
                return rc::BadData;
            }
            m_state = kOpen;
            return m_stack.Push(this);
        }
        if (m_state == kClosed) {
            return NameIs(m_spec.LastName(), name) ? rc::AlreadyExists : rc::BadData;
        }
        // The old handler must go before AppendItem, even if its item is finished: growing the
        // vector can move the items, and nested collections in that handler still point into the
        // old place and may have a trial item to remove.
        m_itemHandler.reset();
        if (m_itemOpen) {
            m_binding.RemoveLastItem(m_vector);
            m_itemOpen = false;
        }
        XmlElementSpec itemSpec;
        try {
            // A wrapped collection's last name is that of the list element, so it is dropped: with
            // a single name the item gets none and matches by its binding's name. Unwrapped,
            // {"type-value"} is passed on whole. Other flags keep their defaults.
            itemSpec.names.assign(m_spec.names.begin(),
                                  m_spec.unwrapped || m_spec.names.empty() ? m_spec.names.end()
                                                                           : m_spec.names.end() - 1);
        } catch (const std::bad_alloc&) {
            return rc::OutOfMemory;
        }
        void* item = m_binding.AppendItem(m_vector);
        if (item == nullptr) {
            return rc::OutOfMemory;
        }
        // Set before anything else can fail, so that the appended item is taken back on each error
        // path.
        m_itemOpen = true;
        const OrnCode result = m_binding.ItemBinding().CreateHandler(m_stack, m_itemHandler, item, this, itemSpec);
        if (OrnFailed(result)) {
            return result;
        }
        return m_itemHandler->StartElement(name);
    }

    OrnCode EndElement(std::u16string_view) override
    {
        m_state = kClosed;
        return m_parent != nullptr ? m_parent->ChildEnded() : rc::Ok;
    }

    // Makes the trial item permanent. The item's handler is not deleted here because it is still
    // running the EndElement that made this call.
    OrnCode ChildEnded() override
    {
        m_itemOpen = false;
        return rc::Ok;
    }
    OrnCode Attribute(std::u16string_view, std::u16string_view, std::u16string_view) override { return rc::Ok; }
    OrnCode Text(std::u16string_view) override { return rc::Ok; }
    // Items are not validated.
    OrnCode Validate() override { return rc::Ok; }

private:
    CQXmlHandlerStack& m_stack;
    std::uint32_t m_state = kIdle;
    CQXmlElementHandler* m_parent;
    CQXmlCollectionBindingBase& m_binding;
    void* m_vector;
    XmlElementSpec m_spec;
    std::unique_ptr<CQXmlElementHandler> m_itemHandler;
    // True while the vector's last item may still be removed.
    bool m_itemOpen = false;
};

// The callback that arrives decides the source: Attribute assigns at once, StartElement opens the
// handler for Text until EndElement, and AcceptText delivers the parent's collected text. Success
// ends in kDone in each case.
class CQXmlTextHandler final : public CQXmlElementHandler {
public:
    CQXmlTextHandler(CQXmlHandlerStack& stack, std::u16string& target, CQXmlElementHandler* parent,
                     XmlElementSpec spec)
        : m_parent(parent), m_stack(stack), m_target(target), m_spec(std::move(spec))
    {
    }

    OrnCode StartElement(std::u16string_view name) override
    {
        if (m_spec.unwrapped || !NameIs(m_spec.LastName(), name)) {
            return rc::BadData;
        }
        if (m_state != kIdle) {
            m_state = kFailed;
            return rc::AlreadyExists;
        }
        m_state = kOpen;
        m_textBuffer.clear();
        return m_stack.Push(this);
    }

    OrnCode Attribute(std::u16string_view, std::u16string_view name, std::u16string_view value) override
    {
        if (m_spec.IsExtraAttribute(name)) {
            return rc::Ok;
        }
        // Open means that the attribute stands on this text element itself; below, it is one of
        // the parent's attributes, offered for matching by name.
        if (m_state == kOpen) {
            return m_spec.lenient ? rc::Ok : rc::BadData;
        }
        if (m_spec.unwrapped || !NameIs(m_spec.LastName(), name)) {
            return rc::BadData;
        }
        if (m_state == kIdle) {
            const OrnCode result = AssignText(m_target, value);
            m_state = OrnSucceeded(result) ? kDone : kFailed;
            return result;
        }
        // A lenient parent ignores this BadData, but kFailed remains and makes Validate fail
        // later.
        m_state = kFailed;
        return rc::BadData;
    }

    OrnCode Text(std::u16string_view text) override
    {
        return m_state == kOpen ? AppendText(m_textBuffer, text) : rc::Ok;
    }

    OrnCode EndElement(std::u16string_view) override
    {
        m_state = kDone;
        // The target is replaced only here, so a parse stopped inside the element leaves its
        // former text.
        const OrnCode result = AssignText(m_target, m_textBuffer);
        if (OrnFailed(result)) {
            return result;
        }
        return m_parent != nullptr ? m_parent->ChildEnded() : rc::Ok;
    }

    OrnCode AcceptText(std::u16string_view text) override
    {
        if (!m_spec.unwrapped) {
            return rc::BadData;
        }
        const OrnCode result = AssignText(m_target, text);
        m_state = OrnSucceeded(result) ? kDone : kFailed;
        return result;
    }

    OrnCode Validate() override { return m_state == kDone ? rc::Ok : rc::BadData; }

private:
    CQXmlElementHandler* m_parent;
    CQXmlHandlerStack& m_stack;
    std::u16string& m_target;
    XmlElementSpec m_spec;
    std::uint32_t m_state = kIdle;
    std::u16string m_textBuffer;
};

} // namespace

// The record must be the string itself; a member binding in front has already replaced the
// enclosing record by its member.
OrnCode CQXmlTextBinding::CreateHandler(CQXmlHandlerStack& stack, std::unique_ptr<CQXmlElementHandler>& out,
                                        void* record, CQXmlElementHandler* parent, const XmlElementSpec& spec)
{
    try {
        out.reset(new CQXmlTextHandler(stack, *static_cast<std::u16string*>(record), parent, spec));
    } catch (const std::bad_alloc&) {
        return rc::OutOfMemory;
    }
    return rc::Ok;
}

CQXmlCollectionBindingBase::CQXmlCollectionBindingBase(std::unique_ptr<CQXmlElementBinding> itemBinding)
    : m_itemBinding(std::move(itemBinding))
{
}

// Defined here because CQXmlElementBinding is only forward-declared where the header declares this
// class, and unique_ptr needs the full type to delete it.
CQXmlCollectionBindingBase::~CQXmlCollectionBindingBase() = default;

OrnCode CQXmlCollectionBindingBase::CreateHandler(CQXmlHandlerStack& stack,
                                                  std::unique_ptr<CQXmlElementHandler>& out, void* record,
                                                  CQXmlElementHandler* parent, const XmlElementSpec& spec)
{
    try {
        out.reset(new CQXmlCollectionHandler(stack, *this, record, parent, spec));
    } catch (const std::bad_alloc&) {
        return rc::OutOfMemory;
    }
    return rc::Ok;
}

OrnCode CQXmlElementBinding::CreateHandler(CQXmlHandlerStack& stack, std::unique_ptr<CQXmlElementHandler>& out,
                                           void* record, CQXmlElementHandler* parent, const XmlElementSpec& spec)
{
    std::unique_ptr<CQXmlRecordHandler> handler(new (std::nothrow) CQXmlRecordHandler(stack, *this, record));
    if (!handler) {
        return rc::OutOfMemory;
    }
    // Init can fail halfway; the local pointer then frees the children made so far and `out` stays
    // untouched.
    const OrnCode result = handler->Init(parent, spec);
    if (OrnFailed(result)) {
        return result;
    }
    out = std::move(handler);
    return rc::Ok;
}

OrnCode CQXmlElementBinding::AddChild(bool isAttribute, const char16_t* childName,
                                      std::unique_ptr<IQXmlBinding> binding)
{
    // The Add methods pass MakeMember's result on untested, so a failed allocation arrives here as
    // null.
    if (!binding) {
        return rc::OutOfMemory;
    }
    try {
        ChildDescriptor child;
        child.isAttribute = isAttribute;
        child.isElement = !isAttribute;
        if (childName != nullptr) {
            child.spec.names.emplace_back(childName);
        }
        child.binding = std::move(binding);
        children.push_back(std::move(child));
    } catch (const std::bad_alloc&) {
        return rc::OutOfMemory;
    }
    return rc::Ok;
}

// Declared as an element child so that the parent's EndElement offers it the text; unwrapped makes
// it refuse elements and accept that text. For a "desc" holding "abc", the record is the bound
// string, which becomes "abc".
OrnCode CQXmlElementBinding::AddOwnText()
{
    std::unique_ptr<IQXmlBinding> text(new (std::nothrow) CQXmlTextBinding);
    const OrnCode result = AddChild(false, nullptr, std::move(text));
    if (OrnSucceeded(result)) {
        LastChild().spec.unwrapped = true;
    }
    return result;
}

OrnCode ParseXmlWithBinding(IQXmlBinding& binding, IOrnStream* stream, void* record, const XmlElementSpec& spec)
{
    CQXmlHandlerStack stack;
    std::unique_ptr<CQXmlElementHandler> root;
    OrnCode result = binding.CreateHandler(stack, root, record, nullptr, spec);
    if (OrnFailed(result)) {
        return result;
    }
    // The root handler waits at the bottom for the document's first element; on taking it, a
    // record handler pushes itself again, unowned. After release() the stack alone is responsible
    // for deleting it, also when Push fails.
    result = stack.Push(root.release(), true);
    if (OrnFailed(result)) {
        return result;
    }
    result = ParseXmlStream(stream, &stack);
    // Deletes the root handler and its children before returning, while the records still exist:
    // collections remove their unfinished items from the vectors at this point.
    stack.PopAll();
    return result;
}
