/*
 * Default callbacks that accept and ignore their event, so that a receiver overrides just those it
 * has use for.
 */
#include "validator/CQXmlSaxHandler.h"

OrnCode CQXmlSaxHandler::StartElement(std::u16string_view)
{
    return rc::Ok;
}

OrnCode CQXmlSaxHandler::Attribute(std::u16string_view, std::u16string_view, std::u16string_view)
{
    return rc::Ok;
}

OrnCode CQXmlSaxHandler::EndElement(std::u16string_view)
{
    return rc::Ok;
}

OrnCode CQXmlSaxHandler::Text(std::u16string_view)
{
    return rc::Ok;
}
