/*
 * Turns the batch tool's help, command words and option words into two roff manual pages and two
 * shell completion scripts, each built in memory and returned as one string. Generate picks the
 * maker by name. The page makers take their headings and sentences from the catalogue in the
 * language asked for and pass text through Roff, while the completion scripts do not depend on the
 * language. ToolPage finds its sections by the indentation of the help's lines, so the help's
 * layout and that method have to change together.
 */
#include "cli/generate.h"

#include <sstream>
#include <vector>

#include "cli/script.h"
#include "lang/texts.h"
#include "shell/saving.h"

namespace sq::cli {

namespace {

/** Text as roff reads it: backslashes and minus signs escaped, no line
 *  starting with a control character. */
std::string Roff(const std::string& text) {
    std::string r;
    for (char c : text) {
        if (c == '\\')
            r += "\\e";
        else if (c == '-')
            r += "\\-";
        else if (c == '|')
            r += "|\\:";  // a long list of choices may break after a bar
        else
            r += c;
    }
    // The \& prints nothing but keeps a leading dot or apostrophe from being read as a roff
    // request: ".wav" goes out as "\&.wav". The test comes after the escaping, which leaves both
    // characters as they are.
    if (!r.empty() && (r[0] == '.' || r[0] == '\'')) r.insert(0, "\\&");
    return r;
}

// Cuts spaces only, so tabs stay. A string of nothing but spaces comes back empty.
std::string Trim(std::string s) {
    while (!s.empty() && s.front() == ' ') s.erase(0, 1);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// Writes the title line and opens the name section, so the caller has to go on with its "name \-
// description" line. The date field is left empty on purpose of the format: the page then carries
// the version alone.
std::string Header(const char* program, TLang lang) {
    return std::string(".TH ") + program + " 1 \"\" \"Sonquill Pro " + SQ_VERSION + "\" \"Sonquill Pro\"\n" +
           (lang == TLang::Rus ? "" : "") + ".SH " + Pick(lang, mantexts::Name) + "\n";
}

/** The batch tool's page: the help's lines, sorted into the page's sections. */
std::string ToolPage(TLang lang) {
    std::ostringstream s;
    s << Header("sonquill-cli", lang) << "sonquill\\-cli \\- " << Roff(Pick(lang, mantexts::ToolName)) << "\n";
    std::istringstream help(UsageText(lang));
    std::vector<std::string> lines;
    for (std::string line; std::getline(help, line);) lines.push_back(line);
    size_t i = 0;
    s << ".SH " << Pick(lang, mantexts::Synopsis) << "\n";
    // The first line is taken whatever its indent. Later lines belong to the synopsis while they
    // start with seven spaces, the width of "usage: ". One index runs through all the loops, so
    // each section starts where the one before it stopped.
    for (; i < lines.size() && (i == 0 || lines[i].rfind("       ", 0) == 0); ++i) {
        std::string l = Trim(lines[i]);
        // Without a space in the line, find gives npos, and npos + 1 wraps to 0, so the whole line
        // is kept.
        if (i == 0) l = l.substr(l.find(' ') + 1);  // "usage: "
        s << (i == 0 ? "" : ".br\n") << Roff(l) << "\n";
    }
    s << ".SH " << Pick(lang, mantexts::Description) << "\n";
    // Plain text runs up to the first line indented by two spaces, which is the first option.
    for (; i < lines.size() && lines[i].rfind("  ", 0) != 0; ++i) s << Roff(lines[i]) << "\n";
    s << ".SH " << Pick(lang, mantexts::Options) << "\n";
    // "  --name VALUE  text" or "  --name VALUE" with its text on the lines below.
    for (; i < lines.size() && lines[i].rfind("  ", 0) == 0; ++i) {
        const std::string& l = lines[i];
        // Tested before the option form, because a line of continued text also starts with two
        // spaces and would otherwise become an option of its own.
        if (l.rfind("                  ", 0) == 0) {
            s << Roff(Trim(l)) << "\n";
            continue;
        }
        // The search starts at 2 to pass over the indent. In "  --name VALUE  text" the gap is
        // found at 14, so the part before it trims to "--name VALUE" and the part after it to
        // "text". With npos the first substr takes the whole line.
        const size_t gap = l.find("  ", 2);
        s << ".TP\n.B " << Roff(Trim(l.substr(0, gap))) << "\n";
        if (gap != std::string::npos) s << Roff(Trim(l.substr(gap))) << "\n";
    }
    // "Commands:", then a synopsis and its help line for each.
    s << ".SH " << Pick(lang, mantexts::Commands) << "\n";
    // The step before the loop passes over the heading line that ended the options. UsageText
    // writes a synopsis with two spaces and its help with six, so the deeper indent has to be
    // tested first.
    for (++i; i < lines.size() && lines[i].rfind("  ", 0) == 0; ++i) {
        if (lines[i].rfind("      ", 0) == 0)
            s << Roff(Trim(lines[i])) << "\n";
        else
            s << ".TP\n.B " << Roff(Trim(lines[i])) << "\n";
    }
    // Stops one line short: the last line of the help is the exit status, which gets a section of
    // its own below. Writing the test as i + 1 also keeps it from wrapping when there are no
    // lines.
    for (; i + 1 < lines.size(); ++i) s << ".PP\n" << Roff(lines[i]) << "\n";
    s << ".SH " << Pick(lang, mantexts::Examples) << "\n.nf\n"
      << Roff("sonquill-cli open in.wav select 0 44099 volume 150 fade-in save out.mp3") << "\n"
      << Roff("cat in.wav | sonquill-cli open - volume 50 save - > out.wav") << "\n"
      << Roff("sonquill-cli -j 4 --each *.wav -- normalize save out/{name}.flac") << "\n.fi\n.PP\n"
      << Roff(Pick(lang, mantexts::ManyMachines)) << "\n.nf\n"
      << Roff("ls *.wav | parallel -S host1,host2 sonquill-cli open {} normalize save {.}.flac") << "\n"
      << Roff("find . -name '*.wav' -print0 |") << "\n"
      << Roff("  xargs -0 -I{} -P 4 sonquill-cli open {} normalize save {}.flac") << "\n.fi\n";
    if (!lines.empty()) s << ".SH " << Pick(lang, mantexts::ExitStatus) << "\n" << Roff(lines.back()) << "\n";
    s << ".SH " << Pick(lang, mantexts::Environment) << "\n.TP\n.B TEMP\n"
      << Roff(Pick(lang, mantexts::TempText)) << "\n.SH " << Pick(lang, mantexts::SeeAlso)
      << "\n.BR sonquill (1),\n.BR sox (1),\n.BR ffmpeg (1)\n";
    return s.str();
}

// Unlike ToolPage, this page has no help text to cut up: it is put together from catalogue
// entries, and only the list of extensions is worked out, from the same OpenExtensions that the
// help uses.
std::string EditorPage(TLang lang) {
    std::ostringstream s;
    s << Header("sonquill", lang) << "sonquill \\- " << Roff(Pick(lang, mantexts::EditorName)) << "\n"
      << ".SH " << Pick(lang, mantexts::Synopsis) << "\n"
      << Roff(Pick(lang, mantexts::EditorSynopsis)) << "\n"
      << ".SH " << Pick(lang, mantexts::Description) << "\n"
      << Roff(Pick(lang, mantexts::EditorText)) << "\n";
    std::string list;
    for (const std::string& e : OpenExtensions()) list += (list.empty() ? "" : " ") + e;
    s << ".PP\n"
      << Roff(Pick(lang, clitexts::Opens) + list) << "\n"
      << ".SH " << Pick(lang, mantexts::Files) << "\n.TP\n.I ~/.config/Kestrelby/Sonquill_Pro.ini\n"
      << Roff(Pick(lang, mantexts::SettingsText)) << "\n"
      << ".SH " << Pick(lang, mantexts::Environment) << "\n.TP\n.B TEMP\n"
      << Roff(Pick(lang, mantexts::TempText)) << "\n.SH " << Pick(lang, mantexts::SeeAlso)
      << "\n.BR sonquill\\-cli (1)\n";
    return s.str();
}

// The separator depends on whether the result holds something yet, so there is none at either end,
// and an empty list gives an empty string.
std::string Joined(const std::vector<std::string>& v) {
    std::string r;
    for (const std::string& w : v) r += (r.empty() ? "" : " ") + w;
    return r;
}

std::string TypeWords() {
    std::vector<std::string> v;
    // Drops the dot, ".wav" to "wav", which gives the same words that the type command accepts.
    for (const TSaveType& t : SaveTypes()) v.push_back(std::string(t.Extension).substr(1));
    return Joined(v);
}

// The shell text is fixed, and the word lists are spliced into it. Words after --each complete as
// file names until a "--" is seen, which sets each back to 0.
std::string Bash() {
    std::ostringstream s;
    s << "# bash completion of sonquill-cli, made from its help when it was built\n"
         "_sonquill_cli() {\n"
         "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]} i each=0\n"
         "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
         "        case ${COMP_WORDS[i]} in --each) each=1 ;; --) each=0 ;; esac\n"
         "    done\n"
         "    case $prev in\n"
         "        "
      << Joined(PathCommands())
      << ")\n"
         "            compopt -o filenames 2>/dev/null; COMPREPLY=($(compgen -f -- \"$cur\")); return ;;\n"
         "        --lang) COMPREPLY=($(compgen -W 'RUS ENG' -- \"$cur\")); return ;;\n"
         "        --frames) COMPREPLY=($(compgen -W 'exact smooth' -- \"$cur\")); return ;;\n"
         "        --generate) COMPREPLY=($(compgen -W 'man man-editor bash zsh' -- \"$cur\")); return ;;\n"
         "        type) COMPREPLY=($(compgen -W '"
      << TypeWords()
      << "' -- \"$cur\")); return ;;\n"
         "    esac\n"
         "    if [[ $cur == -* ]]; then\n"
         "        COMPREPLY=($(compgen -W '"
      << Joined(OptionWords())
      << "' -- \"$cur\"))\n"
         "    elif ((each)); then\n"
         "        compopt -o filenames 2>/dev/null; COMPREPLY=($(compgen -f -- \"$cur\"))\n"
         "    else\n"
         "        COMPREPLY=($(compgen -W '"
      << Joined(CommandWords())
      << "' -- \"$cur\"))\n"
         "    fi\n"
         "}\n"
         "complete -F _sonquill_cli sonquill-cli\n";
    std::string text = s.str();
    // The case pattern of the path commands is a list of alternatives.
    const std::string spaced = Joined(PathCommands());
    std::string piped = spaced;
    for (char& c : piped)
        if (c == ' ') c = '|';
    // The list was written as "open save save-selection insert-file)" and becomes
    // "open|save|save-selection|insert-file)". Searching with the closing bracket finds the case
    // pattern, and the text just written holds it, so find succeeds.
    text.replace(text.find(spaced + ")"), spaced.size(), piped);
    return text;
}

std::string Zsh() {
    std::ostringstream s;
    // Here the bars are put in before the list is written, so nothing has to be replaced
    // afterwards. In the script, (I) gives the last index of a word or 0, so files are offered
    // while --each has no "--" after it.
    std::string paths = Joined(PathCommands());
    for (char& c : paths)
        if (c == ' ') c = '|';
    s << "#compdef sonquill-cli\n"
         "# zsh completion of sonquill-cli, made from its help when it was built\n"
         "local -a commands options\n"
         "commands=("
      << Joined(CommandWords())
      << ")\n"
         "options=("
      << Joined(OptionWords())
      << ")\n"
         "case ${words[CURRENT-1]} in\n"
         "  "
      << paths
      << ") _files; return ;;\n"
         "  --lang) compadd RUS ENG; return ;;\n"
         "  --frames) compadd exact smooth; return ;;\n"
         "  --generate) compadd man man-editor bash zsh; return ;;\n"
         "  type) compadd "
      << TypeWords()
      << "; return ;;\n"
         "esac\n"
         "if (( ${words[(I)--each]} > ${words[(I)--]} )); then\n"
         "  _files\n"
         "elif [[ $PREFIX == -* ]]; then\n"
         "  compadd -- $options\n"
         "else\n"
         "  compadd -- $commands\n"
         "fi\n";
    return s.str();
}

}  // namespace

// Names match exactly, case included. The caller takes the empty string as an unknown name and
// answers with a usage error.
std::string Generate(const std::string& what, TLang lang) {
    if (what == "man") return ToolPage(lang);
    if (what == "man-editor") return EditorPage(lang);
    if (what == "bash") return Bash();
    if (what == "zsh") return Zsh();
    return {};
}

}  // namespace sq::cli
