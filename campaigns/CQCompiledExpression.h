// An expression of a constraint ("is", "not", "in", "min", "max" over one
// kind of fact) read once into plain values, so that matching it against
// a fact parses no number or date text. A campaign's expressions are made
// once per campaigns document and matched in every run.
//
// Matching answers exactly what reading the expression at each match
// would: operators in the object's order, the first that does not hold
// ends with no match, and an operand that cannot be read answers its code
// (0xE0010045 for a wrong type or an operator the kind does not have, the
// number's or date's own code) only when the match reaches it.
//
// A plain value: no lock, no reference into the expression's text beyond
// the strings it compares (they live as long as the document it was made
// from). Making one fails only for memory (0xE0010001).
#pragma once

#include "base/core/ResultCodes.h"
#include "document/CQJsonValue.h"

#include <cstdint>
#include <string_view>
#include <vector>

class CQCompiledExpression {
public:
    enum class Kind { Bool, String, UInt32, Int32, Date };

    // The fact a kind compares: only its own field is read.
    struct Fact {
        bool b = false;
        std::u16string_view text;
        std::uint32_t u = 0;
        std::int32_t i = 0;
        std::uint64_t time = 0;
    };

    // An expression that is no object holds whatever the fact.
    [[nodiscard]] OrnCode Compile(const CQJsonRef& expression, Kind kind);
    // holds: 1 unless an operator does not hold.
    [[nodiscard]] OrnCode Match(const Fact& fact, std::uint8_t& holds) const;

private:
    enum class Op { Is, Not, Min, Max, In };
    // An operand or an element of "in": its code when it cannot be read,
    // else the value of the kind.
    struct Value {
        OrnCode code = rc::Ok;
        bool b = false;
        std::u16string_view text;
        std::uint32_t u = 0;
        std::int32_t i = 0;
        std::uint64_t time = 0;
    };
    struct Operator {
        Op op = Op::Is;
        Value operand;
        std::size_t first = 0; // "in": its elements in m_elements
        std::size_t count = 0;
    };

    static bool Equal(Kind kind, const Value& value, const Fact& fact);

    Kind m_kind = Kind::Bool;
    std::vector<Operator> m_operators;
    std::vector<Value> m_elements;
};
