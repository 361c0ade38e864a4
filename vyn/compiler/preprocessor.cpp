// The preprocessor: directives read as tokens from the scanner that met a lone '#',
// conditional regions, #include, module files (#use) and native modules (#import).
//
// The condition stack holds one byte per open conditional, innermost last:
//   0x01  the current branch is compiled
//   0x02  the #else of this conditional has been seen
//   0x04  a branch has been compiled and is over
// A region is active when the stack is empty or its last byte has 0x01. An #elif or
// #else met in active code always ends the active branch, so the rest of the
// conditional is skipped by _doPreprocIgnore.

#include "vyn/compiler/compiler.h"

#include <cstdio>
#include <string>

#include "vyn/compiler/compiler_messages.h"
#include "vyn/compiler/paths.h"
#include "vyn/compiler/preprocessor_messages.h"
#include "vyn/host/machine.h"
#include "vyn/host/printer.h"
#include "vyn/host/stream_open.h"
#include "vyn/platform/paths.h"
#include "vyn/platform/text.h"

namespace {

constexpr unsigned char kBranchActive = 0x01;
constexpr unsigned char kElseSeen = 0x02;
constexpr unsigned char kBranchDone = 0x04;

// Raises the preprocessing-off counter while a directive reads its tokens, so that a
// '#' among them is an ordinary token.
class PreprocOff {
  public:
    explicit PreprocOff(int& counter) : _counter(counter) { ++_counter; }
    ~PreprocOff() { --_counter; }
    PreprocOff(const PreprocOff&) = delete;
    PreprocOff& operator=(const PreprocOff&) = delete;

  private:
    int& _counter;
};

// The name of a directive: the keywords if and else, or an identifier's text.
bool directiveName(VynToken t, const VynScanner& s, VynString& name) {
    if (t == VTK_IF)
        name = u"if";
    else if (t == VTK_ELSE)
        name = u"else";
    else if (t == VTK_IDENT)
        name = s.getTokenString();
    else
        return false;
    return true;
}

// Only regular files are included: a device such as /dev/zero would be read forever.
std::FILE* openSource(const VynChar* path) {
    if (path == nullptr || !vynIsRegularFile(path)) return nullptr;
    return vynOpenStream(path, u"rt");
}

} // namespace

bool VynCompiler::notifyPreproc(int& errors) {
    if (_preprocOff != 0 || _scanner == nullptr) return false;
    return _doPreproc(errors);
}

void VynCompiler::onScannerDelete(VynScanner* s) {
    if (s == nullptr) return;
    VynString dir(s->getSourceDir());
    for (unsigned i = 0; i < _dirList.size(); ++i) {
        const VynString* entry = _dirList[i].asString();
        if (entry != nullptr && *entry == dir) {
            _dirList.erase(i, 1);
            return;
        }
    }
}

bool VynCompiler::_active() const {
    unsigned n = _conditionStack.size();
    return n == 0 || (_conditionStack[n - 1] & kBranchActive) != 0;
}

bool VynCompiler::_preprocValue(VynDictionaryEntry& result, int& errors) {
    VynToken t = _get(errors);
    return _doLitExpr(t, result, errors);
}

bool VynCompiler::_preprocName(VynString& name, int& errors) {
    VynToken t = _get(errors);
    if (t != VTK_IDENT) {
        _expectCurrent(errors, t, VTK_IDENT);
        return false;
    }
    name = _scanner->getTokenString();
    return true;
}

// '#' directive operands
bool VynCompiler::_doPreproc(int& errors) {
    PreprocOff off(_preprocOff);
    VynString name;
    VynToken t = _get(errors);
    if (!directiveName(t, *_scanner, name)) {
        _expectCurrent(errors, t, VTK_IDENT);
        return true;
    }

    if (name == u"if") {
        VynDictionaryEntry value(VynString(u""));
        // A failed expression has been reported; the conditional counts as false so
        // that its #else and #endif still match.
        bool ok = _preprocValue(value, errors);
        bool on = ok && value.getValue().asBool();
        _conditionStack.push_back(on ? kBranchActive : 0);
        return on ? true : _doPreprocIgnore(errors);
    }
    if (name == u"ifdef" || name == u"ifndef") {
        VynString symbol;
        if (!_preprocName(symbol, errors)) return true;
        bool defined = _literals.find(symbol) != nullptr;
        bool on = name == u"ifdef" ? defined : !defined;
        _conditionStack.push_back(on ? kBranchActive : 0);
        return on ? true : _doPreprocIgnore(errors);
    }
    if (name == u"elif" || name == u"else") {
        unsigned n = _conditionStack.size();
        if (n == 0 || (_conditionStack[n - 1] & kElseSeen) != 0) {
            _error(name == u"elif" ? vyn_msg::kUnexpectedElif : vyn_msg::kUnexpectedElse, &errors);
            return true;
        }
        // The active branch ends here; the rest of the conditional is skipped.
        _conditionStack[n - 1] = name == u"elif" ? kBranchDone : kElseSeen;
        return _doPreprocIgnore(errors);
    }
    if (name == u"endif") {
        if (_conditionStack.size() == 0)
            _error(vyn_msg::kUnexpectedEndif, &errors);
        else
            _conditionStack.pop_back();
        return true;
    }
    if (name == u"define" || name == u"deflit") {
        VynString symbol;
        if (!_preprocName(symbol, errors)) return true;
        // Evaluated into the entry itself: the old value is there while the expression
        // runs (#define N N+1), and a failed expression leaves it unchanged.
        VynDictionaryEntry* entry = _literals[symbol];
        _noteLiteralName(symbol);
        _preprocValue(*entry, errors);
        return true;
    }
    if (name == u"literal") {
        VynString symbol;
        if (!_preprocName(symbol, errors)) return true;
        VynDictionaryEntry value(VynString(u""));
        if (_preprocValue(value, errors) && _literals.find(symbol) == nullptr) {
            *_literals[symbol] = value.getValue();
            _noteLiteralName(symbol);
        }
        return true;
    }
    if (name == u"undef" || name == u"undeflit") {
        VynString symbol;
        if (_preprocName(symbol, errors)) _literals.erase(symbol);
        return true;
    }
    if (name == u"defvar") {
        VynString symbol;
        if (!_preprocName(symbol, errors)) return true;
        VynDictionaryEntry* entry = _symbols[symbol];
        entry->setSymbolType(VST_VARIABLE);
        _preprocValue(*entry, errors);
        return true;
    }
    if (name == u"include") return _doInclude(errors);
    if (name == u"endsrc") {
        // Ends the source that holds the directive: inside an included file only that
        // file, which then returns to the file that included it.
        _scanner->endSource();
        return false;
    }
    if (name == u"use" || name == u"import") {
        VynToken t = _get(errors);
        if (t != VTK_STRING) {
            _expectCurrent(errors, t, VTK_STRING);
            return true;
        }
        VynString file(_scanner->getTokenString());
        // A restricted machine loads no module from the file system.
        if (_vm.isRestricted()) {
            _error(name == u"import" ? vyn_msg::kNativeModuleImportFailed
                                     : vyn_msg::kLibraryImportFailed,
                   &errors);
            return true;
        }
        if (name == u"import") {
            if (!_vm.loadNativeModule(file.c_str()))
                _error(vyn_msg::kNativeModuleImportFailed, &errors);
            return true;
        }
        // A module file is searched in the working directory and along VYNLIB.
        const VynChar* found = searchEnv(u"VYNLIB", file.c_str());
        VynString path(found != nullptr ? found : file.c_str());
        if (!_vm.readModule(path.c_str())) _error(vyn_msg::kLibraryImportFailed, &errors);
        return true;
    }
    _error(vyn_msg::kUndefinedPreprocSymbol, &errors);
    return true;
}

// Skips an inactive region up to the directive that ends it.
bool VynCompiler::_doPreprocIgnore(int& errors) {
    // Scanning errors in skipped text are not reported: skipped text need not be valid.
    VynToken t = _get(errors);
    for (;;) {
        if (t == VTK_EOF) {
            _error(vyn_msg::kUnexpectedEof, &errors);
            return false;
        }
        if (t != VTK_SPECIAL || _scanner->getChar() != u'#') {
            t = _get(errors);
            continue;
        }
        VynString name;
        t = _get(errors);
        if (!directiveName(t, *_scanner, name)) continue; // t may be another '#'
        t = VTK_NOTOKEN;

        unsigned n = _conditionStack.size();
        bool outerActive = n < 2 || (_conditionStack[n - 2] & kBranchActive) != 0;
        if (name == u"if" || name == u"ifdef" || name == u"ifndef") {
            // A conditional nested in the skipped region; its operands are skipped too.
            _conditionStack.push_back(0);
        } else if (name == u"elif") {
            if (n == 0 || (_conditionStack[n - 1] & kElseSeen) != 0) {
                _error(vyn_msg::kUnexpectedElif, &errors);
                return true;
            }
            if ((_conditionStack[n - 1] & kBranchDone) == 0 && outerActive) {
                VynDictionaryEntry value(VynString(u""));
                if (_preprocValue(value, errors)) {
                    bool on = value.getValue().asBool();
                    _conditionStack[n - 1] = on ? kBranchActive : 0;
                    if (on) return true;
                }
            }
        } else if (name == u"else") {
            if (n == 0 || (_conditionStack[n - 1] & kElseSeen) != 0) {
                _error(vyn_msg::kUnexpectedElse, &errors);
                return true;
            }
            bool on = outerActive && (_conditionStack[n - 1] & kBranchDone) == 0;
            _conditionStack[n - 1] = kElseSeen | (on ? kBranchActive : 0);
            if (on) return true;
        } else if (name == u"endif") {
            if (n == 0) {
                _error(vyn_msg::kUnexpectedEndif, &errors);
                return true;
            }
            _conditionStack.pop_back();
            if (_active()) return true;
        }
        t = _get(errors);
    }
}

std::FILE* VynCompiler::_servedInclude(const VynString& name, VynString& path) {
    VynVirtualMachine::IncludeProc proc = _vm.getIncludeProc();
    VynString text;
    if (proc == nullptr || !proc(&_vm, name.c_str(), text)) return nullptr;
    // The scanner reads streams: the served text becomes an anonymous temporary file.
    std::FILE* fp = std::tmpfile();
    if (fp == nullptr) return nullptr;
    const std::string bytes = vynToUtf8(text.c_str());
    if (std::fwrite(bytes.data(), 1, bytes.size(), fp) != bytes.size()) {
        std::fclose(fp);
        return nullptr;
    }
    std::rewind(fp);
    path = name;
    return fp;
}

std::FILE* VynCompiler::_openInclude(const VynString& name, bool quoted, VynString& path) {
    // The name itself: a relative name resolves against the working directory, which
    // is the directory of the file being read.
    if (std::FILE* fp = openSource(name.c_str())) {
        path = name;
        return fp;
    }
    if (quoted) {
        for (unsigned i = 0; i < _dirList.size(); ++i) {
            const VynString* dir = _dirList[i].asString();
            if (dir == nullptr || dir->empty()) continue;
            if (const VynChar* found = searchDir(dir->c_str(), name.c_str())) {
                VynString candidate(found);
                if (std::FILE* fp = openSource(candidate.c_str())) {
                    path = candidate;
                    return fp;
                }
            }
        }
    }
    if (const VynChar* found = searchEnv(u"VYNINC", name.c_str())) {
        VynString candidate(found);
        if (std::FILE* fp = openSource(candidate.c_str())) {
            path = candidate;
            return fp;
        }
    }
    return nullptr;
}

// '#include' ( <string> | '<' ( <string> | name-part { ('/' | '.') name-part } ) '>' )
bool VynCompiler::_doInclude(int& errors) {
    VynString name;
    bool quoted = false;
    VynToken t = _get(errors);
    if (t == VTK_STRING) {
        name = _scanner->getTokenString();
        quoted = true;
    } else if (t == VTK_SPECIAL && _scanner->getChar() == u'<') {
        t = _get(errors);
        if (t == VTK_STRING) {
            name = _scanner->getTokenString();
            t = _get(errors);
        } else {
            // Identifiers, keywords and numbers joined by '/' and '.': lib/util.h
            for (;;) {
                bool part = t == VTK_IDENT || t == VTK_LONG || t == VTK_FLOAT ||
                            (t >= VTK_CLASS && t <= VTK_AUTO) ||
                            (t == VTK_SPECIAL &&
                             (_scanner->getChar() == u'/' || _scanner->getChar() == u'.'));
                if (!part) break;
                name += _scanner->getTokenString();
                t = _get(errors);
            }
        }
        if (t != VTK_SPECIAL || _scanner->getChar() != u'>') {
            _expectCurrent(errors, t, VTK_SPECIAL, u'>');
            return false;
        }
    } else if (t == VTK_ERROR) {
        _printErrorToken(errors);
        return true;
    } else {
        _error(vyn_msg::kIncludeNameExpected, &errors);
        return false;
    }

    if (_scanner->getIncludeDepth() >= kVynMaxIncludeDepth) {
        _error(vyn_msg::kIncludeTooDeep, &errors);
        return true;
    }
    if (_scanner->getIncludeCount() >= kVynMaxIncludes) {
        _error(vyn_msg::kTooManyIncludes, &errors);
        return true;
    }
    VynString path;
    std::FILE* fp = name.empty() ? nullptr : _servedInclude(name, path);
    // A restricted machine reads no file the host does not serve.
    if (fp == nullptr && !name.empty() && !_vm.isRestricted())
        fp = _openInclude(name, quoted, path);
    if (fp == nullptr) {
        _scanner->parseError(vyn_msg::kFileNotFound);
        _printer->print(u"%s %s", name.c_str(), _scanner->getTokenString());
        ++errors;
        // Reported; the name token is not handed on to the compiler.
        return true;
    }
    // The directory is taken before the new scanner changes the working directory,
    // as the scanner takes its own (onScannerDelete removes it by that name).
    const VynChar* dir = getFileDir(path.c_str(), true);
    VynString dirName(dir != nullptr ? dir : u"");
    if (!_scanner->push(fp, path.c_str())) {
        _error(vyn_msg::kIncludeTooDeep, &errors);
        return true;
    }
    _dirList.insert(0, VynValue(dirName), 1);
    return true;
}
