// filterhost_manual: writes filterhost's man page and bash completion from
// the commands' option tables, at build time, so that neither can differ
// from what the tool accepts and its --help says.
// Usage: filterhost_manual man|completion OUTPUT
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "cli.h"
#include "commands.h"
#include "kernel_registry.h"
#include "output_names.h"

namespace filterhost {
namespace {

std::vector<std::string> FormatNames() {
    std::vector<std::string> names;
    const std::string list = image_io::OutputFormatNames();  // "png, jpeg, ..."
    for (size_t start = 0; start < list.size();) {
        size_t end = list.find(", ", start);
        if (end == std::string::npos) end = list.size();
        names.push_back(list.substr(start, end - start));
        start = end + 2;
    }
    return names;
}

std::vector<std::string> KernelNames() {
    std::vector<std::string> names;
    for (size_t i = 0; i < bc::kKernelCount; ++i) names.emplace_back(bc::kKernelRegistry[i].name);
    return names;
}

std::string Joined(const std::vector<std::string>& words, const char* separator) {
    std::string text;
    for (const std::string& word : words) text += (text.empty() ? "" : separator) + word;
    return text;
}

std::vector<const OptionEntry*> OptionsOf(const CommandEntry& command) {
    std::vector<const OptionEntry*> options;
    for (const OptionGroup& group : command.groups)
        for (const OptionEntry& entry : group.options) options.push_back(&entry);
    return options;
}

// ---- man page ----

// Text for roff: backslashes and hyphens escaped, no line starting with a
// control character.
std::string Roff(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '\\') {
            out += "\\e";
        } else if (c == '-') {
            out += "\\-";
        } else {
            out += c;
        }
    }
    return out;
}

std::string RoffLine(const std::string& text) {
    const std::string line = Roff(text);
    return !line.empty() && (line[0] == '.' || line[0] == '\'') ? "\\&" + line : line;
}

// --help's paragraphs as roff: lines of a paragraph are filled; a line
// indented by two spaces (a formula, a table) is kept as it is.
std::string RoffParagraphs(const std::string& text) {
    std::string out;
    bool verbatim = false;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        const bool indented = line.compare(0, 2, "  ") == 0;
        if (indented != verbatim) {
            out += indented ? ".PP\n.RS 2\n.nf\n" : ".fi\n.RE\n";
            verbatim = indented;
        }
        if (line.empty()) {
            out += ".PP\n";
        } else {
            out += RoffLine(indented ? line.substr(2) : line) + "\n";
        }
    }
    if (verbatim) out += ".fi\n.RE\n";
    return out;
}

std::string OptionHelp(const OptionEntry& entry) {
    std::string help = OptionHelpLines(entry);
    for (char& c : help)
        if (c == '\n') c = ' ';
    if (entry.kind == ValueKind::kKernel)
        help += " The kernels of this build: " + Joined(KernelNames(), ", ") + ".";
    return help;
}

std::string ManPage() {
    std::string page = std::string(".TH FILTERHOST 1 \"\" \"image-filter ") + kToolVersion +
                       "\" \"User Commands\"\n"
                       ".SH NAME\n"
                       "filterhost \\- run, inspect and validate image-filter modules\n"
                       ".SH SYNOPSIS\n.nf\n";
    for (const CommandEntry* command : Commands())
        for (const char* usage : command->usages) {
            const std::string line = usage;
            const size_t space = line.find(' ');
            page += "\\fBfilterhost " + Roff(line.substr(0, space)) + "\\fR" +
                    (space == std::string::npos ? "" : Roff(line.substr(space))) + "\n";
        }
    page +=
        ".fi\n"
        ".SH DESCRIPTION\n"
        ".B filterhost\n"
        "is a host for image\\-filter modules: shared libraries that export one function,\n"
        ".BR CreateInstance ,\n"
        "and are driven through the dispatch table of the object it returns (see\n"
        ".IR image_filter/image_filter.h ).\n"
        "It loads a module with\n"
        ".BR dlopen (3)\n"
        "and uses nothing else of it.\n"
        ".SH COMMANDS\n";
    for (const CommandEntry* command : Commands()) {
        page += std::string(".SS \"filterhost ") + command->name + "\"\n";
        page += RoffParagraphs(command->description);
        for (const OptionGroup& group : command->groups) {
            if (group.heading != nullptr) page += ".PP\n" + RoffLine(group.heading) + "\n";
            for (const OptionEntry& entry : group.options) {
                page += ".TP\n";
                if (entry.shortName != 0)
                    page += std::string("\\fB\\-") + entry.shortName + "\\fR, ";
                page += "\\fB\\-\\-" + Roff(entry.longName) + "\\fR";
                if (entry.value != nullptr)
                    page += std::string(entry.valueOptional ? "[=\\fI" : " \\fI") + entry.value +
                            (entry.valueOptional ? "\\fR]" : "\\fR");
                page += "\n" + RoffLine(OptionHelp(entry)) + "\n";
            }
        }
        page += ".PP\n" + RoffParagraphs(command->epilogue);
    }
    page += ".SH MODULES\n" + RoffParagraphs(kModuleLookupText) +
            ".SH ENVIRONMENT\n"
            ".TP\n.B IMAGE_FILTER_PATH\n"
            "A colon\\-separated list of directories searched for modules by name before the\n"
            "installed module directory.\n"
            ".TP\n.B BRIGHTNESS_CONTRAST_KERNEL\n"
            "Read by the brightness\\-contrast module: the kernel it runs (" +
            Roff(Joined(KernelNames(), ", ")) +
            ") where the CPU has it.\n"
            ".SH EXIT STATUS\n" +
            RoffParagraphs(kExitStatusText) +
            ".SH EXAMPLES\n"
            ".nf\n"
            "filterhost apply \\-b 10 \\-c 40 photo.png \\-o brighter.png\n"
            "filterhost apply \\-j 8 \\-\\-format png \\-\\-out\\-dir png scans/*.bmp\n"
            "IMAGE_FILTER_PATH=$HOME/filters filterhost info invert_filter\n"
            "filterhost validate \\-\\-json ./my_filter.so\n"
            ".fi\n"
            ".SH SEE ALSO\n"
            ".BR pkg-config (1)\n";
    return page;
}

// ---- bash completion ----

std::string Alternatives(const OptionEntry& entry) {
    std::string names = std::string("--") + entry.longName;
    if (entry.shortName != 0) names = std::string("-") + entry.shortName + "|" + names;
    return names;
}

// The completion of one kind of value, as bash.
std::string CompleteKind(ValueKind kind, const char* choices) {
    switch (kind) {
        case ValueKind::kNone:
        case ValueKind::kWord: return "";
        case ValueKind::kFile: return "_filterhost_files";
        case ValueKind::kDirectory: return "_filterhost_directories";
        case ValueKind::kModule: return "_filterhost_modules";
        case ValueKind::kFormat:
            return "COMPREPLY=($(compgen -W \"" + Joined(FormatNames(), " ") + "\" -- \"$cur\"))";
        case ValueKind::kKernel:
            return "COMPREPLY=($(compgen -W \"" + Joined(KernelNames(), " ") + "\" -- \"$cur\"))";
        case ValueKind::kChoice:
            return std::string("COMPREPLY=($(compgen -W \"") + choices + "\" -- \"$cur\"))";
    }
    return "";
}

std::string Completion() {
    std::string commands;
    for (const CommandEntry* command : Commands()) commands += std::string(command->name) + " ";
    std::string script =
        "# bash completion for filterhost, made from its option tables (do not edit)\n"
        "_filterhost_files() {\n"
        "    compopt -o filenames 2>/dev/null\n"
        "    COMPREPLY=($(compgen -f -- \"$cur\"))\n"
        "}\n"
        "_filterhost_directories() {\n"
        "    compopt -o filenames 2>/dev/null\n"
        "    COMPREPLY=($(compgen -d -- \"$cur\"))\n"
        "}\n"
        "# Module names as the tool being completed finds them, and files.\n"
        "_filterhost_modules() {\n"
        "    local tool=${COMP_WORDS[0]}\n"
        "    [[ $tool == \\~/* ]] && tool=$HOME/${tool#\\~/}\n"
        "    compopt -o filenames 2>/dev/null\n"
        "    COMPREPLY=($(compgen -W \"$(\"$tool\" list --names 2>/dev/null)\" -- \"$cur\")\n"
        "               $(compgen -f -- \"$cur\"))\n"
        "}\n"
        "\n"
        "_filterhost() {\n"
        "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
        "    COMPREPLY=()\n"
        "    # --option=value: bash splits at the '='.\n"
        "    local equals=false\n"
        "    if [ \"$cur\" = = ]; then\n"
        "        cur=\"\" equals=true\n"
        "    elif [ \"$prev\" = = ]; then\n"
        "        prev=${COMP_WORDS[COMP_CWORD-2]} equals=true\n"
        "    fi\n"
        "    if [ \"$COMP_CWORD\" -eq 1 ]; then\n"
        "        COMPREPLY=($(compgen -W \"" +
        commands +
        "--help --version\" -- \"$cur\"))\n"
        "        return\n"
        "    fi\n"
        "    local options=\"\"\n"
        "    case ${COMP_WORDS[1]} in\n";
    for (const CommandEntry* command : Commands()) {
        std::string names;
        for (const OptionEntry* entry : OptionsOf(*command))
            names += (names.empty() ? "" : " ") + std::string("--") + entry->longName;
        script += std::string("        ") + command->name + ")\n";
        script += "            options=\"" + names + "\"\n";
        script += "            case $prev in\n";
        for (const OptionEntry* entry : OptionsOf(*command)) {
            if (entry->kind == ValueKind::kNone) continue;
            const std::string complete = CompleteKind(entry->kind, entry->choices);
            if (entry->valueOptional) {
                // Its value only after an '=': "--strip file" is an operand.
                script += "                " + Alternatives(*entry) + ") if $equals; then " +
                          complete + "; return; fi ;;\n";
                continue;
            }
            script += "                " + Alternatives(*entry) + ") " + complete +
                      (complete.empty() ? "" : "; ") + "return ;;\n";
        }
        script += "            esac\n";
        script += "            if [[ $cur == -* ]]; then\n";
        script += "                COMPREPLY=($(compgen -W \"$options\" -- \"$cur\"))\n";
        const std::string operands = CompleteKind(command->operands, nullptr);
        if (!operands.empty()) script += "            else\n                " + operands + "\n";
        script += "            fi ;;\n";
    }
    script +=
        "    esac\n"
        "}\n"
        "complete -F _filterhost filterhost\n";
    return script;
}

}  // namespace
}  // namespace filterhost

int main(int argc, char** argv) {
    if (argc != 3 ||
        (std::strcmp(argv[1], "man") != 0 && std::strcmp(argv[1], "completion") != 0)) {
        std::fputs("usage: filterhost_manual man|completion OUTPUT\n", stderr);
        return 2;
    }
    const std::string text =
        std::strcmp(argv[1], "man") == 0 ? filterhost::ManPage() : filterhost::Completion();
    std::ofstream out(argv[2], std::ios::binary);
    out << text;
    out.close();
    if (!out) {
        std::fprintf(stderr, "error: %s: cannot write\n", argv[2]);
        return 1;
    }
    return 0;
}
