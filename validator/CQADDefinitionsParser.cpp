/*
 * Turns parsed XML trees and var-type lists into the records of the definitions store. An
 * application tree goes through AppDefinitionReader, whose methods call one another downwards: an
 * object loads its attributes, an attribute loads a value, an object or an array, and the last two
 * lead back to objects. A structure tree is followed along a single path by two functions that
 * alternate in the same way. Var types are sorted one by one into enumerations or patterns.
 * Descriptions have to be removed before an application tree is read, because the reader counts
 * child elements and refuses unknown ones.
 */
#include "validator/CQADDefinitionsParser.h"

#include "base/log/OrnLog.h"
#include "validator/ADDebugPrint.h"

#include <algorithm>
#include <new>
#include <vector>

static constexpr char16_t kOrnLogFileId[] = u"{A41C7E02-5B93-4D6F-8E2A-C09B3F71D654}";

namespace {

// Erases at this level first, so the recursion visits only the elements that stay.
void RemoveDescriptions(CQADXmlElement& element)
{
    std::erase_if(element.children, [](const CQADXmlElement& c) { return c.name == u"desc"; });
    for (CQADXmlElement& child : element.children) {
        RemoveDescriptions(child);
    }
}

// The comparison is exact and an unknown text is not refused: "false", "True" and an empty text
// all give Optional.
CQADMandatory MandatoryFromText(const std::u16string& text)
{
    if (text == u"true") {
        return CQADMandatory::Required;
    }
    if (text == u"local") {
        return CQADMandatory::LocalRequired;
    }
    if (text == u"alwaysValid") {
        return CQADMandatory::AlwaysValid;
    }
    return CQADMandatory::Optional;
}

// The text of an element that holds exactly one text chunk.
const std::u16string* SingleText(const CQADXmlElement& element)
{
    // Null stands for no chunk as well as for several. The pointer refers into the element and is
    // valid only as long as that element is unchanged.
    return element.texts.size() == 1 ? &element.texts.front().text : nullptr;
}

// Where an is-index attribute puts an array element: the index member's
// name and the constant it must hold.
struct IndexInfo {
    // Set by LoadObjectXmlTag once an is-index attribute was accepted; until then the two strings
    // are empty and carry no meaning.
    bool present = false;
    std::u16string name;
    std::u16string value;
};

// Reads the application file's element tree into rules. Each refusal is
// 0xE0010045 with the message of the format (some have none).
class AppDefinitionReader {
public:
    explicit AppDefinitionReader(OrnLogger* logger) : m_logger(logger) {}

    // Only remembers the object element while it walks the children, so a second one is refused
    // before any rule is built. Children with other names are skipped. A using-type without id or
    // version is refused with no message.
    OrnCode LoadAddXmlTag(const CQADXmlElement& add, CQADAppDefinition& definition)
    {
        if (add.name != u"add") {
            return rc::BadData;
        }
        const CQADXmlElement* object = nullptr;
        for (const CQADXmlElement& child : add.children) {
            if (child.name == u"using-type") {
                const std::u16string* id = child.FindAttribute(u"id");
                const std::u16string* version = child.FindAttribute(u"version");
                if (id == nullptr || version == nullptr) {
                    return rc::BadData;
                }
                definition.usingTypes.emplace_back(*id, *version);
            } else if (child.name == u"object") {
                if (object != nullptr) {
                    return Refuse(u"CQADVXmlReader::LoadAddXmlTag - xml contains more hat one object element\n");
                }
                object = &child;
            }
        }
        if (object == nullptr) {
            return Refuse(u"CQADVXmlReader::LoadAddXmlTag - xml contains no object element\n");
        }
        // The null index makes is-index an error in the top object, which is not an array element
        // and so has no key to replace.
        return LoadObjectXmlTag(*object, definition.root, nullptr);
    }

private:
    // The argument fills the %s of a message that has one; the other messages leave it null and
    // unread.
    OrnCode Refuse(const char16_t* message, const char16_t* argument = nullptr)
    {
        ORN_LOG_ERROR(m_logger, OrnLogResult{rc::BadData});
        ADDebugPrint(message, argument);
        return rc::BadData;
    }

    // `index` is given only for an array element, which may carry is-index.
    OrnCode LoadObjectXmlTag(const CQADXmlElement& object, CQADRule& rule, IndexInfo* index)
    {
        // The rule's children are deliberately not cleared here: PreloadObjectXmlTag may already
        // have put an id rule among them.
        rule.kind = CQADRuleKind::Object;
        const std::u16string* mandatory = object.FindAttribute(u"mandatory");
        if (mandatory == nullptr) {
            return Refuse(u"CQADVXmlReader::LoadObjectXmlTag - attribute mandatory is missing\n");
        }
        rule.mandatory = MandatoryFromText(*mandatory);
        for (const CQADXmlElement& child : object.children) {
            if (child.name != u"attribute") {
                return Refuse(u"CQADVXmlReader::LoadObjectXmlTag - object element contains element: \"%s\"\n",
                              child.name.c_str());
            }
            const std::u16string* name = child.FindAttribute(u"name");
            if (name == nullptr) {
                return Refuse(u"CQADVXmlReader::LoadObjectXmlTag - object element is missing attribute \"name\"\n");
            }
            const std::u16string* isIndex = child.FindAttribute(u"is-index");
            const bool indexed = isIndex != nullptr && *isIndex == u"true";
            if (indexed && index == nullptr) {
                return Refuse(u"CQADVXmlReader::LoadObjectXmlTag - object element in this context cant have "
                              u"\"is-index\" set to true\n");
            }
            // The reference stays good while deeper calls add rules, since std::map nodes do not
            // move. The reset lets a later attribute of the same name replace the earlier one
            // instead of merging with it.
            CQADRule& member = rule.children[*name];
            member = CQADRule{};
            const OrnCode result = LoadAttributeXmlTag(child, *name, member);
            if (OrnFailed(result)) {
                return result;
            }
            if (indexed) {
                // An index needs one fixed text to serve as key, and LoadValueXmlTag keeps a
                // constant as the key of the single child. For an attribute "kind" with the value
                // "cpu", the index gets the name "kind" and the value "cpu". A var type, an object
                // or an array with several values is refused.
                if (member.children.size() != 1 || member.children.begin()->second.kind != CQADRuleKind::Constant) {
                    return Refuse(u"CQADVXmlReader::LoadObjectXmlTag - object element attribute with attribute "
                                  u"\"is-index\" set to true must have single value\n");
                }
                index->present = true;
                index->name = *name;
                index->value = member.children.begin()->first;
            }
        }
        return rc::Ok;
    }

    // Fills the rule of one member. The rule itself keeps the kind Object and its presence
    // setting; what the member may hold goes into its children, keyed by constant text, var type
    // or element key.
    OrnCode LoadAttributeXmlTag(const CQADXmlElement& attribute, const std::u16string& name, CQADRule& rule)
    {
        rule.kind = CQADRuleKind::Object;
        const std::u16string* mandatory = attribute.FindAttribute(u"mandatory");
        if (mandatory == nullptr) {
            return rc::BadData;
        }
        rule.mandatory = MandatoryFromText(*mandatory);
        // The count takes in every child element whatever its name, so a description still in the
        // tree would make a valid attribute fail here.
        if (attribute.children.size() != 1) {
            return Refuse(u"CQADVXmlReader::LoadAttributeXmlTag - attribute element does not contain child exactly "
                          u"one element\n");
        }
        const CQADXmlElement& content = attribute.children.front();
        if (content.name == u"value") {
            return LoadValueXmlTag(content, rule);
        }
        if (content.name == u"object") {
            return PreloadObjectXmlTag(content, name, rule);
        }
        if (content.name == u"array") {
            return LoadArrayXmlTag(content, rule);
        }
        return Refuse(u"CQADVXmlReader::LoadAttributeXmlTag - attribute element does not contain exactly one child "
                      u"element\n");
    }

    OrnCode LoadValueXmlTag(const CQADXmlElement& value, CQADRule& rule)
    {
        const std::u16string* type = value.FindAttribute(u"type");
        const std::u16string* text = SingleText(value);
        CQADRule child;
        child.mandatory = CQADMandatory::Required;
        // The two accepted forms exclude each other: a type attribute with no text names a var
        // type, and a single non-empty text with no type attribute is a constant. A type together
        // with text, or neither of them, is refused.
        if (type != nullptr && value.texts.empty()) {
            child.kind = CQADRuleKind::Value;
            rule.children[*type] = std::move(child);
            return rc::Ok;
        }
        if (type == nullptr && text != nullptr && !text->empty()) {
            child.kind = CQADRuleKind::Constant;
            rule.children[*text] = std::move(child);
            return rc::Ok;
        }
        return Refuse(u"CQADVXmlReader::LoadValueXmlTag - attribute element does not contain child exactly one "
                      u"element\n");
    }

    // An object member N: the data holds an element keyed N whose member id
    // holds N.
    OrnCode PreloadObjectXmlTag(const CQADXmlElement& object, const std::u16string& name, CQADRule& rule)
    {
        // Looks for the first id attribute. Children before it must have a name; those after it
        // are checked by LoadObjectXmlTag.
        const CQADXmlElement* id = nullptr;
        for (const CQADXmlElement& child : object.children) {
            const std::u16string* childName = child.FindAttribute(u"name");
            if (childName == nullptr) {
                return Refuse(u"CQADVXmlReader::LoadObjectXmlTag - object element is missing attribute \"name\"\n");
            }
            if (child.name == u"attribute" && *childName == u"id") {
                id = &child;
                break;
            }
        }
        CQADRule& element = rule.children[name];
        element = CQADRule{};
        if (id != nullptr) {
            if (id->children.size() != 1) {
                return rc::BadData;
            }
            // An explicit id has to repeat the member's name. It is only compared here; its rule
            // is built by LoadObjectXmlTag below, like that of every other attribute.
            const std::u16string* value = SingleText(id->children.front());
            if (value == nullptr || *value != name) {
                return Refuse(u"CQADVXmlReader::PreloadObjectXmlTag - value of id attribute and name of parent "
                              u"attribute does not match\n");
            }
        } else {
            // Without an explicit id the rule is made up. For a member "net", the children of rule
            // hold "net", whose child "id" is Required and holds the constant "net". This must
            // come before LoadObjectXmlTag, which adds the remaining members beside it.
            CQADRule& idRule = element.children[u"id"];
            idRule.kind = CQADRuleKind::Object;
            idRule.mandatory = CQADMandatory::Required;
            CQADRule& constant = idRule.children[name];
            constant.kind = CQADRuleKind::Constant;
            constant.mandatory = CQADMandatory::Required;
        }
        return LoadObjectXmlTag(object, element, nullptr);
    }

    OrnCode LoadArrayXmlTag(const CQADXmlElement& array, CQADRule& rule)
    {
        const std::u16string* mandatory = array.FindAttribute(u"mandatory");
        if (mandatory == nullptr) {
            return Refuse(u"CQADVXmlReader::LoadArrayXmlTag - mandatory attribute is missing\n");
        }
        // The array's own setting replaces the attribute's only when the attribute is not
        // Optional. An attribute with "true" around an array with "local" ends as LocalRequired,
        // while an attribute with "false" around an array with "true" stays Optional.
        if (rule.mandatory != CQADMandatory::Optional) {
            rule.mandatory = MandatoryFromText(*mandatory);
        }
        // Each child adds one permitted element to the same rule, so values and objects may be
        // mixed. Children that end up with the same key replace one another, and an array without
        // children is accepted.
        for (const CQADXmlElement& child : array.children) {
            OrnCode result = rc::Ok;
            if (child.name == u"value") {
                result = LoadValueXmlTag(child, rule);
            } else if (child.name == u"object") {
                result = LoadArrayElement(child, rule);
            } else {
                result = Refuse(u"CQADVXmlReader::LoadArrayXmlTag - invalid element of array element : \"%s\"\n",
                                child.name.c_str());
            }
            if (OrnFailed(result)) {
                return result;
            }
        }
        return rc::Ok;
    }

    OrnCode LoadArrayElement(const CQADXmlElement& object, CQADRule& array)
    {
        auto id = std::find_if(object.children.begin(), object.children.end(), [](const CQADXmlElement& c) {
            const std::u16string* name = c.FindAttribute(u"name");
            return c.name == u"attribute" && name != nullptr && *name == u"id";
        });
        // The id attribute is demanded even when another member is the index and supplies the key.
        if (id == object.children.end() || id->children.size() != 1) {
            return rc::BadData;
        }
        // Built aside because its key is known only after the members were read, when an is-index
        // attribute may have turned up.
        CQADRule element;
        IndexInfo index;
        OrnCode result = LoadObjectXmlTag(object, element, &index);
        if (OrnFailed(result)) {
            return result;
        }
        if (index.present) {
            // Set after the load, since LoadObjectXmlTag sets the kind to Object. With the index
            // name "kind" and value "cpu", the element is stored under "cpu" and indexName tells
            // which member holds that key.
            element.kind = CQADRuleKind::Indexed;
            element.indexName = index.name;
            array.children[index.value] = std::move(element);
            return rc::Ok;
        }
        // With no index the text of the id becomes the key, so it must be one text chunk; an id
        // given by a var type has none and is refused.
        const std::u16string* key = SingleText(id->children.front());
        if (key == nullptr) {
            return rc::BadData;
        }
        array.children[*key] = std::move(element);
        return rc::Ok;
    }

    OrnLogger* m_logger;
};

OrnCode ReadStructAttribute(const CQADXmlElement& attribute, CQADStructureMap& map);

// Adds one level of the path. An object with an id becomes a SingleKey entry under that id; one
// without becomes AnyKey under the placeholder "x".
OrnCode ReadStructObject(const CQADXmlElement& object, CQADStructureMap& map)
{
    const std::u16string* id = object.FindAttribute(u"id");
    CQADStructureEntry& entry = map[id != nullptr ? *id : std::u16string(u"x")];
    entry = CQADStructureEntry{};
    entry.kind = id != nullptr ? CQADStructureKind::SingleKey : CQADStructureKind::AnyKey;
    const std::u16string* isDevice = object.FindAttribute(u"is-device");
    entry.isDevice = isDevice != nullptr && *isDevice == u"true" ? 1 : 0;
    // The path goes on only through a sole attribute child. With no child, several children or
    // another element, the path ends here and still counts as success.
    if (object.children.size() == 1 && object.children.front().name == u"attribute") {
        return ReadStructAttribute(object.children.front(), entry.children);
    }
    return rc::Ok;
}

// Adds an OptionalKey entry under the attribute's name, then either ends the path at an app
// element or continues with ReadStructObject. Unlike an object, an attribute must have exactly one
// child.
OrnCode ReadStructAttribute(const CQADXmlElement& attribute, CQADStructureMap& map)
{
    const std::u16string* name = attribute.FindAttribute(u"name");
    if (name == nullptr) {
        return rc::BadData;
    }
    CQADStructureEntry& entry = map[*name];
    entry = CQADStructureEntry{};
    entry.kind = CQADStructureKind::OptionalKey;
    if (attribute.children.size() != 1) {
        return rc::BadData;
    }
    const CQADXmlElement& content = attribute.children.front();
    if (content.name == u"app") {
        // The applications' names are not known in advance, so one entry under "x" stands for all
        // of them.
        CQADStructureEntry& apps = entry.children[u"x"];
        apps = CQADStructureEntry{};
        apps.kind = CQADStructureKind::Apps;
        return rc::Ok;
    }
    if (content.name == u"object") {
        return ReadStructObject(content, entry.children);
    }
    return rc::BadData;
}

// A type counts as values or as patterns, never both and never neither.
bool StoreVarType(const CQADVarType& type, CQADVarTypeGroup& group)
{
    if (type.values.empty()) {
        return false;
    }
    // Filled aside, so a refused type leaves no entry in the group.
    CQADStoredVarType stored;
    bool values = false;
    bool patterns = false;
    for (const CQADTypeValue& item : type.values) {
        if (!item.value.empty()) {
            values = true;
            stored.strings.insert(item.value);
        } else if (!item.regexp.empty()) {
            stored.strings.insert(item.regexp);
        }
        // Checked apart from the branches above, so that an item carrying both a value and a
        // regexp sets both flags and is refused below.
        patterns = patterns || !item.regexp.empty();
    }
    // Equal flags mean both or neither. Values "a" and "b" give true and false and are stored as
    // Enum; items that are all empty give false twice and are refused. One empty item among filled
    // ones is merely left out.
    if (values == patterns) {
        return false;
    }
    stored.kind = values ? CQADVarTypeKind::Enum : CQADVarTypeKind::Regexp;
    group[type.name] = std::move(stored);
    return true;
}

} // namespace

void RemoveDescriptionElements(CQADXmlElement& element)
{
    RemoveDescriptions(element);
}

OrnCode ReadAppDefinition(const CQADXmlElement& add, CQADAppDefinition& definition, OrnLogger* logger)
{
    // Allocations happen throughout the recursion, so the exception is caught once here and the
    // methods below need no handling of their own.
    try {
        AppDefinitionReader reader(logger);
        return reader.LoadAddXmlTag(add, definition);
    } catch (const std::bad_alloc&) {
        return rc::OutOfMemory;
    }
}

OrnCode ReadStructure(const CQADXmlElement& root, CQADStructureMap& structure)
{
    if (root.name != u"object") {
        return rc::BadData;
    }
    try {
        return ReadStructObject(root, structure);
    } catch (const std::bad_alloc&) {
        return rc::OutOfMemory;
    }
}

OrnCode StoreVarTypes(const std::vector<CQADVarType>& types, CQADVarTypeGroup& group)
{
    try {
        // Stops at the first refused type, with the types before it already in the group; callers
        // should therefore pass a group they can drop.
        for (const CQADVarType& type : types) {
            if (!StoreVarType(type, group)) {
                return rc::BadData;
            }
        }
    } catch (const std::bad_alloc&) {
        return rc::OutOfMemory;
    }
    return rc::Ok;
}
