// The interactive prompt.
//
// Each complete piece of input is tried, silently, in three forms: as top-level
// declarations (functions, classes, global variables), as an expression whose value is
// shown, and as statements run at once. The first form that compiles wins; when none
// does, the errors of the form the input most looks like are shown. Expressions and
// statements are compiled into one temporary function that is removed after its run.

#include "tools/vyn/repl.h"

#include <cstdio>
#include <string>

#include "tools/vyn/line_reader.h"
#include "vyn/core/string.h"
#include "vyn/core/value.h"
#include "vyn/core/vector.h"
#include "vyn/host/machine.h"
#include "vyn/host/printer.h"
#include "vyn/platform/text.h"

namespace {

constexpr const VynChar* kRunName = u"__repl__";
constexpr const VynChar* kShowName = u"__repl_show__";
constexpr const char* kExpressionHead = "__repl__() { __repl_show__((";
constexpr const char* kExpressionTail = ")); }";
constexpr const char* kStatementHead = "__repl__() { ";
constexpr const char* kStatementTail = " }";

bool isIdentChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '$' || static_cast<unsigned char>(c) >= 0x80;
}

// The end of the identifier that starts at from (from itself when there is none).
std::size_t identifierEnd(const std::string& s, std::size_t from) {
    while (from < s.size() && isIdentChar(s[from]))
        ++from;
    return from;
}

std::string trim(const std::string& s) {
    std::size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    std::size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// The leading words of the input, up to the first character that is neither an
// identifier character nor a blank: "int x" of "int x = 1;".
std::string leadingWords(const std::string& s, std::size_t* next) {
    std::size_t i = 0;
    while (i < s.size() && (isIdentChar(s[i]) || s[i] == ' ' || s[i] == '\t'))
        ++i;
    if (next != nullptr) *next = i;
    return trim(s.substr(0, i));
}

// Declarations start with "class", with a type and a name ("int x", "string f("), or
// with a name and a parenthesised list followed by a body ("f(x) {").
bool looksLikeDeclaration(const std::string& s) {
    std::size_t next = 0;
    std::string words = leadingWords(s, &next);
    if (words.rfind("class", 0) == 0 && (words.size() == 5 || words[5] == ' ')) return true;
    if (words.find(' ') != std::string::npos) return true;
    if (next < s.size() && s[next] == '(') {
        std::size_t close = s.find(')', next);
        return close != std::string::npos && s.find('{', close) != std::string::npos &&
               trim(s.substr(close + 1, s.find('{', close) - close - 1)).empty();
    }
    return false;
}

// Drops one trailing semicolon, so "x + 1;" is still an expression.
std::string withoutFinalSemicolon(const std::string& s) {
    std::string t = trim(s);
    if (!t.empty() && t.back() == ';') t.pop_back();
    return t;
}

// Compile errors report positions on the first line counted from the wrapper's
// start and repeat the wrapped line: give them the user's text back. Only the first
// error is kept; those after it mostly follow from the wrapper around the mistake.
std::string firstError(const std::string& errors) {
    return errors.substr(0, errors.find("--> ", 1));
}

std::string unwrapErrors(const std::string& errors, const std::string& head,
                         const std::string& tail) {
    std::string out = firstError(errors);
    const std::string marker = " line 1 pos ";
    for (std::size_t at = out.find(marker); at != std::string::npos;
         at = out.find(marker, at + 1)) {
        std::size_t digits = at + marker.size();
        std::size_t end = digits;
        while (end < out.size() && out[end] >= '0' && out[end] <= '9')
            ++end;
        if (end == digits) continue;
        long pos = std::stol(out.substr(digits, end - digits));
        long fixed =
            pos > static_cast<long>(head.size()) ? pos - static_cast<long>(head.size()) : 1;
        out.replace(digits, end - digits, std::to_string(fixed));
    }
    for (std::size_t at = out.find(head); at != std::string::npos; at = out.find(head, at))
        out.erase(at, head.size());
    for (std::size_t at = out.find(tail + "\n"); at != std::string::npos;
         at = out.find(tail + "\n", at))
        out.erase(at, tail.size());
    return out;
}

void printQuoted(IVynPrinter& out, const VynString& text) {
    std::u16string q = u"\"";
    for (const VynChar* p = text.c_str(); *p != 0; ++p) {
        switch (*p) {
        case u'\n':
            q += u"\\n";
            break;
        case u'\t':
            q += u"\\t";
            break;
        case u'\r':
            q += u"\\r";
            break;
        case u'"':
            q += u"\\\"";
            break;
        case u'\\':
            q += u"\\\\";
            break;
        default:
            q += *p;
        }
    }
    q += u"\"";
    out.print(u"%s", q.c_str());
}

// The native behind the shown value: strings quoted, null not shown, everything else
// as print shows it.
bool showValue(VynVirtualMachine* vm, int nargs, ValPtr& sp) {
    if (vm == nullptr || nargs != 1) return false;
    VynValue v = *sp;
    IVynPrinter& out = vm->printer();
    if (v.getType() == VVT_NULL) {
        // nothing to show
    } else if ((v.getType() == VVT_STRING || v.getType() == VVT_STRINGREF) &&
               v.asString() != nullptr) {
        printQuoted(out, *v.asString());
        out.print(u"\n");
    } else {
        // print follows the same native protocol: it consumes the argument and
        // leaves its null result where ours goes.
        VynDictionaryEntry* print = vm->symbols().find(VynString(u"print"));
        if (print != nullptr && print->getValue().getType() == VVT_CODE) {
            VynNativeFunction fn = print->getValue().asNative();
            if (!fn(vm, 1, sp)) return false;
            out.print(u"\n");
            return true;
        }
    }
    --sp;
    *sp = VynValue();
    return true;
}

class Session {
  public:
    Session(VynVirtualMachine& vm, IVynPrinter& err) : _vm(vm), _err(err) {}

    void handle(const std::string& input) {
        std::string text = trim(input);
        if (text.empty()) return;
        if (text[0] == '#') {
            directive(text);
            return;
        }
        VynStringPrinter declErrors, stmtErrors;
        bool declaration = looksLikeDeclaration(text);
        if (declaration && (compile(text, declErrors) || splitDeclaration(text))) return;
        std::string expr = withoutFinalSemicolon(text);
        VynStringPrinter exprErrors;
        if (!expr.empty() && compileWrapped(kExpressionHead, expr, kExpressionTail, exprErrors)) {
            run();
            return;
        }
        if (compileWrapped(kStatementHead, text, kStatementTail, stmtErrors)) {
            run();
            return;
        }
        if (!declaration && compile(text, declErrors)) return;
        if (declaration)
            _err.print(u"%S", firstError(declErrors.text().a_str()).c_str());
        else
            _err.print(
                u"%S",
                unwrapErrors(stmtErrors.text().a_str(), kStatementHead, kStatementTail).c_str());
    }

  private:
    // The wrapper's tail goes on the input's last line unless a comment may end it.
    bool compileWrapped(const char* head, const std::string& text, const char* tail,
                        VynStringPrinter& errors) {
        bool comment = text.find("//") != std::string::npos ||
                       text.find('@') != std::string::npos || text.find("#!") != std::string::npos;
        return compile(head + text + (comment ? "\n" : "") + tail, errors);
    }

    // A global with an initialiser that is not a literal ("var p = new P(1);") is
    // declared first and then assigned by a statement.
    bool splitDeclaration(const std::string& text) {
        std::size_t eq = text.find('=');
        if (eq == std::string::npos || eq + 1 >= text.size() || text[eq + 1] == '=') return false;
        std::string declarator = trim(text.substr(0, eq));
        std::size_t nameStart = declarator.size();
        while (nameStart > 0 && isIdentChar(declarator[nameStart - 1]))
            --nameStart;
        if (nameStart == 0 || nameStart == declarator.size()) return false;
        for (char c : declarator)
            if (!isIdentChar(c) && c != ' ' && c != '\t') return false;
        std::string name = declarator.substr(nameStart);
        VynStringPrinter ignored;
        bool known = _vm.symbols().find(VynString(vynFromUtf8(name.c_str()).c_str())) != nullptr;
        if (!known && !compile(declarator + ";", ignored)) return false;
        std::string assignment = name + " = " + withoutFinalSemicolon(text.substr(eq + 1)) + ";";
        VynStringPrinter errors;
        if (!compileWrapped(kStatementHead, assignment, kStatementTail, errors)) return false;
        run();
        return true;
    }

    bool compile(const std::string& text, VynStringPrinter& errors) {
        std::u16string wide = vynFromUtf8(text.c_str());
        return _vm.compileText(wide.c_str(), false, false, &errors, &errors);
    }

    // Runs the temporary function and removes it again.
    bool run() {
        bool ok = _vm.execute(kRunName, 0, nullptr, false, &_err, &_err);
        _vm.symbols().erase(VynString(kRunName));
        std::fflush(stdout);
        return ok;
    }

    // "#define NAME VALUE" and "#undef NAME" last for the session: the value, a literal
    // expression, becomes a predefined symbol of the machine. Other directives are
    // compiled like any other text.
    void directive(const std::string& text) {
        std::size_t at = 1;
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t'))
            ++at;
        std::size_t end = identifierEnd(text, at);
        std::string word = text.substr(at, end - at);
        std::string rest = trim(text.substr(end));
        std::size_t nameEnd = identifierEnd(rest, 0);
        std::u16string name = vynFromUtf8(rest.substr(0, nameEnd).c_str());
        VynStringPrinter errors;
        if (word == "undef" && !name.empty()) {
            _vm.removePredefinedSymbol(name.c_str());
        } else if (word == "define" && !name.empty()) {
            std::string probe = text + "\n" + kStatementHead + "return " + rest.substr(0, nameEnd) +
                                ";" + kStatementTail;
            if (!compile(probe, errors)) {
                _err.print(u"%s", errors.c_str());
                return;
            }
            if (run()) *_vm.predefines()[VynString(name.c_str())] = _vm.getResult();
        } else if (!compile(text, errors)) {
            _err.print(u"%s", errors.c_str());
        }
    }

    VynVirtualMachine& _vm;
    IVynPrinter& _err;
};

} // namespace

bool vynReplInputComplete(const std::string& text) {
    int depth = 0;
    std::size_t i = 0, n = text.size();
    while (i < n) {
        char c = text[i];
        if (c == '/' && i + 1 < n && text[i + 1] == '/') {
            while (i < n && text[i] != '\n')
                ++i;
        } else if ((c == '@') || (c == '#' && i + 1 < n && text[i + 1] == '!')) {
            while (i < n && text[i] != '\n')
                ++i;
        } else if (c == '/' && i + 1 < n && text[i + 1] == '*') {
            std::size_t end = text.find("*/", i + 2);
            if (end == std::string::npos) return false;
            i = end + 2;
        } else if (c == 'R' && i + 1 < n && text[i + 1] == '"' &&
                   (i == 0 || !isIdentChar(text[i - 1]))) {
            std::size_t open = text.find('(', i + 2);
            if (open == std::string::npos) return false;
            std::string close = ")" + text.substr(i + 2, open - i - 2) + "\"";
            std::size_t end = text.find(close, open + 1);
            if (end == std::string::npos) return false;
            i = end + close.size();
        } else if (c == '"' || c == '\'') {
            ++i;
            while (i < n && text[i] != c) {
                if (text[i] == '\\') ++i;
                ++i;
            }
            if (i >= n) return false;
            ++i;
        } else {
            if (c == '(' || c == '[' || c == '{') ++depth;
            if (c == ')' || c == ']' || c == '}') --depth;
            ++i;
        }
    }
    if (depth > 0) return false;
    std::string t = text;
    while (!t.empty() && (t.back() == '\n' || t.back() == ' ' || t.back() == '\r'))
        t.pop_back();
    return t.empty() || t.back() != '\\';
}

int vynRunRepl(VynVirtualMachine& vm, IVynPrinter& err) {
    vm.registerNativeFunction(kShowName, showValue);
    Session session(vm, err);
    VynLineReader reader;
    std::string pending;
    std::string line;
    while (reader.read(pending.empty() ? "> " : "... ", line)) {
        pending += line;
        pending += '\n';
        if (!vynReplInputComplete(pending)) continue;
        std::string unit;
        unit.swap(pending);
        reader.remember(trim(unit));
        session.handle(unit);
    }
    if (!pending.empty()) session.handle(pending);
    return 0;
}
