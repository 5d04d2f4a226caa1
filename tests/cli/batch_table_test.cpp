/*
 * Walks the operation table itself, so a new row with a word is tested without a change here.
 * WithWords picks the rows, DefaultArgs makes a full argument list for one, Parse runs it through
 * the script parser and OperationValues turns the step into named values. Most tests then replace
 * one argument by its position, which holds only while they skip the same lines as DefaultArgs.
 */
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "cli/script.h"
#include "shell/operation_table.h"

// The batch tool over the operation table: every operation with a word is
// in the help, parses its defaults, takes each of its words to its value and
// refuses what is not a number where a number is due.
namespace sq::cli {
namespace {

constexpr uint32_t Rate = 44100;

/** A line the batch tool takes as a number of its own. */
bool Numeric(const TParameter& p) {
    return p.Arg && p.Words.empty();
}

/** The command's arguments with every line at its default; optional words
 *  left out. */
std::vector<std::string> DefaultArgs(const TOperationRecord& r) {
    std::vector<std::string> args;
    for (const TParameter& p : r.Parameters) {
        if (!p.Arg || (p.Optional && !p.Words.empty())) continue;
        if (p.Words.empty()) {
            args.push_back(std::to_string(p.Default));
            continue;
        }
        // The default has to be the value of one of the words; otherwise nothing is pushed here
        // and every later argument moves up a place.
        for (const TWordValue& w : p.Words)
            if (w.Value == p.Default) args.push_back(w.Word);
    }
    return args;
}

/** The step of word with args, parsed after a new project as the tool does. */
TStep Parse(const TOperationRecord& r, const std::vector<std::string>& args) {
    TScript script;
    std::vector<std::string> line{"new", "2", std::to_string(Rate), "16", r.Word};
    line.insert(line.end(), args.begin(), args.end());
    ParseCommands(script, line);
    // One step for the new project and one for the operation; any other count means the arguments
    // were split wrongly.
    EXPECT_EQ(script.Steps.size(), 2u);
    return script.Steps.back();
}

// The pointers lead into OperationTable(), so the table has to outlive the call.
std::vector<const TOperationRecord*> WithWords() {
    std::vector<const TOperationRecord*> v;
    for (const TOperationRecord& r : OperationTable())
        if (r.Word) v.push_back(&r);
    return v;
}

TEST(BatchTable, EveryWordIsInTheHelpWithItsSynopsisAndText) {
    // Keeps the loops below from passing over an empty or shrunken table.
    ASSERT_GE(WithWords().size(), 30u);
    for (TLang lang : {TLang(TLang::Eng), TLang(TLang::Rus)}) {
        std::istringstream help(UsageText(lang));
        std::vector<std::string> lines;
        for (std::string l; std::getline(help, l);) lines.push_back(l);
        for (const TOperationRecord* r : WithWords()) {
            SCOPED_TRACE(r->Word);
            const std::string head = std::string("  ") + r->Word;
            // The line must be the word alone or the word and a space, so that "fade" would not
            // stop at a line for "fadein".
            size_t k = 0;
            while (k < lines.size() && lines[k] != head && lines[k].rfind(head + " ", 0) != 0) ++k;
            // The description is looked for on the line after the synopsis, so that line must
            // exist too.
            ASSERT_LT(k + 1, lines.size()) << "no synopsis";
            for (const TParameter& p : r->Parameters) {
                if (p.Arg && *p.Arg) EXPECT_NE(lines[k].find(p.Arg), std::string::npos) << p.Name;
                for (const TWordValue& w : p.Words) EXPECT_NE(lines[k].find(w.Word), std::string::npos) << w.Word;
            }
            const TCatalogueRow* text = FindCatalogueRow("BatchTool", r->Word);
            ASSERT_NE(text, nullptr);
            EXPECT_NE(lines[k + 1].find(Pick(lang, {text->Rus, text->Eng})), std::string::npos);
        }
    }
}

TEST(BatchTable, EveryOperationParsesItsDefaults) {
    for (const TOperationRecord* r : WithWords()) {
        SCOPED_TRACE(r->Word);
        const TParamValues values = OperationValues(Parse(*r, DefaultArgs(*r)), Rate);
        // This loop checks only the values that came back and would pass on none; the next one
        // requires every line that was given an argument.
        for (const auto& [name, v] : values) EXPECT_EQ(v, r->Parameter(name).Default) << name;
        for (const TParameter& p : r->Parameters)
            if (p.Arg && !(p.Optional && !p.Words.empty())) EXPECT_TRUE(values.count(p.Name)) << p.Name << " given";
    }
}

TEST(BatchTable, EveryWordOfALineGivesItsValue) {
    for (const TOperationRecord* r : WithWords())
        for (size_t k = 0; k < r->Parameters.size(); ++k) {
            const TParameter& p = r->Parameters[k];
            for (const TWordValue& w : p.Words) {
                SCOPED_TRACE(std::string(r->Word) + " " + w.Word);
                std::vector<std::string> args = DefaultArgs(*r);
                // DefaultArgs left the optional word out, so it is added at the end instead of
                // replacing one.
                if (p.Optional) {
                    args.push_back(w.Word);
                } else {
                    // The k-th argument is this line's.
                    size_t at = 0;
                    // Counts the earlier lines that DefaultArgs gave an argument. With a number, a
                    // line without Arg and then this one, k is 2 but the argument is at 1.
                    for (size_t j = 0; j < k; ++j)
                        if (r->Parameters[j].Arg && !(r->Parameters[j].Optional && !r->Parameters[j].Words.empty()))
                            ++at;
                    args.at(at) = w.Word;
                }
                const TParamValues values = OperationValues(Parse(*r, args), Rate);
                ASSERT_TRUE(values.count(p.Name));
                EXPECT_EQ(values.at(p.Name), w.Value);
                EXPECT_TRUE(p.Accepts(w.Value, Rate));
                if (!p.Items.empty()) EXPECT_LT(w.Value, static_cast<int64_t>(p.Items.size())) << "an item of its list";
            }
            // Two words of a line may not share a value, which also keeps DefaultArgs from pushing
            // two words for one default.
            std::set<int64_t> distinct;
            for (const TWordValue& w : p.Words) EXPECT_TRUE(distinct.insert(w.Value).second) << w.Word;
        }
}

TEST(BatchTable, WhatIsNotAWholeNumberIsRefusedWhereANumberIsDue) {
    size_t checked = 0;
    for (const TOperationRecord* r : WithWords()) {
        const std::vector<std::string> defaults = DefaultArgs(*r);
        size_t at = 0;
        for (const TParameter& p : r->Parameters) {
            if (!p.Arg || (p.Optional && !p.Words.empty())) continue;
            // Several of these begin with a valid digit, so a parser that stops at the first bad
            // character would wrongly take them.
            if (Numeric(p))
                for (const char* bad : {"12abc", "1e3", "", "+", "-", "0x10", "1.5", " 5", "5 ", "٣"}) {
                    SCOPED_TRACE(std::string(r->Word) + " " + p.Name + " \"" + bad + "\"");
                    std::vector<std::string> args = defaults;
                    args.at(at) = bad;
                    EXPECT_THROW(OperationValues(Parse(*r, args), Rate), TUsageError);
                    ++checked;
                }
            // Moves on for lines that take a word as well, since they fill a place in the
            // arguments too.
            ++at;
        }
    }
    // Ten bad strings go to each numeric line, so this asks for at least 30 such lines.
    EXPECT_GE(checked, 30u * 10);
}

TEST(BatchTable, NumbersOutsideTheirLinesAreRefused) {
    for (const TOperationRecord* r : WithWords()) {
        const std::vector<std::string> defaults = DefaultArgs(*r);
        size_t at = 0;
        for (const TParameter& p : r->Parameters) {
            if (!p.Arg || (p.Optional && !p.Words.empty())) continue;
            if (Numeric(p)) {
                SCOPED_TRACE(std::string(r->Word) + " " + p.Name);
                std::vector<std::string> args = defaults;
                // One above the highest value allowed at this rate or, for a line with a list, one
                // above its first entry: 8, 16, 24 would give 9. The list must not hold that
                // neighbour itself.
                args.at(at) = std::to_string(p.Values.empty() ? p.HighFor(Rate) + 1 : p.Values.front() + 1);
                // Limits that follow the rate are checked once the document is known.
                EXPECT_THROW(OperationValues(Parse(*r, args), Rate), TUsageError);
            }
            ++at;
        }
    }
}

}  // namespace
}  // namespace sq::cli
