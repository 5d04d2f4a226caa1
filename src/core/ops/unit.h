#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "lang/texts.h"
#include "shell/operation_table.h"
#include "shell/parameters.h"

/**
 * What an operation's unit is made of: its parameter lines, each bound to a
 * member of the operation's own parameter struct, and the registration that
 * puts its record, with those lines and its run, into the table:
 *
 *     struct TEchoParams { uint32_t Taps = 2, DelayMs = 400, Percent = 75; };
 *     void Run(TOperationContext& c, const TEchoParams& p) { … }
 *     const TRegistration reg{{.Name = "Echo", …},
 *                             TLines<TEchoParams>{Line("nResponsesEdit", 1, 8, 2, "", &TEchoParams::Taps, "TAPS"), …},
 *                             Run};
 */
namespace sq {

/** A parameter line and where the operation's own parameters keep its value. */
template <class P>
struct TBound {
    TParameter Line;
    std::function<void(P&, int64_t)> Set;
};

template <class P>
using TLines = std::vector<TBound<P>>;

/** Keeps a line's value in a member of P. */
template <class P, class M>
TBound<P> Bind(TParameter line, M P::*member) {
    return {std::move(line), [member](P& p, int64_t v) { p.*member = static_cast<M>(v); }};
}

/** A plain number line. */
template <class P, class M>
TBound<P> Line(const char* name, int64_t min, int64_t max, int64_t def, const char* unit, M P::*member,
               const char* arg) {
    TParameter p{name, min, max, def, unit};
    p.Arg = arg;
    return Bind(std::move(p), member);
}

/** A line up to the Nyquist frequency. */
template <class P, class M>
TBound<P> HzLine(const char* name, int64_t def, M P::*member, const char* arg, int notBelow = -1) {
    TParameter p{name, 1, 0, def, "Hz", {}, {}, TLimitRule::UpToNyquist};
    p.Arg = arg;
    p.NotBelow = notBelow;
    return Bind(std::move(p), member);
}

/** A line of named items the batch tool takes as words. */
template <class P, class M>
TBound<P> ItemLine(const char* name, int64_t def, std::vector<TBiText> items, M P::*member,
                   std::vector<TWordValue> words) {
    const int64_t last = static_cast<int64_t>(items.size()) - 1;
    TParameter p{name, 0, last, def, "", {}, std::move(items)};
    p.Arg = "";
    p.Words = std::move(words);
    return Bind(std::move(p), member);
}

/** A line of listed numbers. */
template <class P, class M>
TBound<P> ListLine(const char* name, int64_t def, const char* unit, std::vector<int64_t> values, M P::*member,
                   const char* arg) {
    const int64_t low = values.front(), high = values.back();
    TParameter p{name, low, high, def, unit, std::move(values)};
    p.Arg = arg;
    return Bind(std::move(p), member);
}

/** A yes/no line the batch tool takes as an optional word. */
template <class P, class M>
TBound<P> FlagLine(TParameter p, M P::*member, const char* word) {
    p.Arg = "";
    p.Words = {{word, 1}};
    p.Optional = true;
    return Bind(std::move(p), member);
}

/** A line the batch tool takes as one of its words. */
template <class P, class M>
TBound<P> WordLine(TParameter p, M P::*member, std::vector<TWordValue> words) {
    p.Arg = "";
    p.Words = std::move(words);
    return Bind(std::move(p), member);
}

/** The line with the names of its dialog's labels before and after the
 *  control (catalogue rows of the dialog; null: none). */
template <class P>
TBound<P> Labelled(TBound<P> b, const char* caption, const char* unit = nullptr) {
    b.Line.Caption = caption;
    b.Line.UnitLabel = unit;
    return b;
}

/** The values of a run along an operation's lines: each given value checked
 *  against its line for the document's rate (TOperationError when it is out
 *  of range or below the line it may not be below), every line without one
 *  at its default. A value for a line the operation does not have is a fault
 *  of the caller (std::invalid_argument). Every member a line keeps is set
 *  from its line, so the struct's own initializers only show the defaults. */
template <class P>
P TakeValues(const TLines<P>& lines, const TOperationContext& c, const char* operation) {
    for (const auto& [name, value] : c.Values) {
        bool known = false;
        for (const TBound<P>& b : lines) known |= name == b.Line.Name;
        if (!known) throw std::invalid_argument("no parameter " + name + " in " + operation);
    }
    const uint32_t rate = c.Doc.Stream->SampleRate;
    std::vector<int64_t> taken;
    P p{};
    for (const TBound<P>& b : lines) {
        const auto it = c.Values.find(b.Line.Name);
        const int64_t v = it == c.Values.end() ? b.Line.Default : it->second;
        if (it != c.Values.end() && !b.Line.Accepts(v, rate))
            throw TOperationError(texts::ValueOutside, std::string(b.Line.Name) + " " + std::to_string(v));
        if (b.Line.NotBelow >= 0 && v < taken.at(static_cast<size_t>(b.Line.NotBelow)))
            throw TOperationError(texts::ValueOutside, std::string(b.Line.Name) + " " + std::to_string(v));
        taken.push_back(v);
        b.Set(p, v);
    }
    return p;
}

/** Puts an operation's record into the table, before main. */
class TRegistration {
public:
    /** An operation with parameters: its lines go into the record, and its
     *  run gets its own parameters taken from the values along them. */
    template <class P>
    TRegistration(TOperationRecord record, TLines<P> lines, void (*run)(TOperationContext&, const P&)) {
        for (const TBound<P>& b : lines) record.Parameters.push_back(b.Line);
        const char* name = record.Name;
        record.Run = [lines = std::move(lines), run, name](TOperationContext& c) {
            run(c, TakeValues(lines, c, name));
        };
        RegisterOperation(std::move(record));
    }
    /** An operation without parameters: any value is a fault of the caller. */
    TRegistration(TOperationRecord record, void (*run)(TOperationContext&)) {
        const char* name = record.Name;
        record.Run = [run, name](TOperationContext& c) {
            if (!c.Values.empty())
                throw std::invalid_argument("no parameter " + c.Values.begin()->first + " in " + name);
            run(c);
        };
        RegisterOperation(std::move(record));
    }
};

}  // namespace sq
