// The tracer and procedure lister.

#include "vyn/interpreter/debugger.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "vyn/core/buffer.h"
#include "vyn/core/class.h"
#include "vyn/core/dictionary.h"
#include "vyn/core/format.h"
#include "vyn/core/string.h"
#include "vyn/host/machine.h"
#include "vyn/host/printer.h"
#include "vyn/interpreter/interpreter.h"

namespace {

// Turns bytecode and stack values into readable text, either live, one line per instruction about
// to run, or as a static listing of a whole procedure. Both paths decode with vynDecode, then pick
// an operand layout: the trace by the instruction's trace shape, reading stack slots and the
// current frame, the listing by its operand kind, reading just the procedure vector. Text is
// gathered in _line through print(), and the outermost Line object passes it to the printer when
// its scope ends. The trace depends on setCurrentProc() having been told the running frame;
// without one, literals, variables and arguments are left out. Slot and literal reads go through
// slotAt() and elementAt(), which check the index first.
constexpr const VynChar* kUnknownOpCode = u"<unknown>";
// Strings are shown up to this many characters.
constexpr unsigned kStringPreview = 20;
// A global variable whose value is another variable's reference shows that one in full
// this many levels deep and then briefly, so that a chain of references (or one that
// refers to itself) ends.
constexpr unsigned kMaxVarDepth = 1;

// Mnemonics indexed by code, from the one list of instructions.
struct MnemonicTable {
    // The empty braces give the array a value at once, which a constexpr constructor needs before
    // C++20.
    const VynChar* names[256] = {};
    constexpr MnemonicTable() {
        // The placeholder goes in first, so that the codes listed below overwrite it and the gaps
        // keep it. In the other order every name would be lost.
        for (const VynChar*& n : names)
            n = kUnknownOpCode;
// Each entry of the included list becomes one assignment. An entry named ADD yields names[code] =
// u"ADD", as the empty u"" joined to the stringized name makes a UTF-16 literal. The kind and
// trace parameters are not used here.
#define VYN_OPCODE(code, name, kind, trace) names[code] = u"" #name;
#include "vyn/bytecode/opcodes.def"
#undef VYN_OPCODE
    }
};
constexpr MnemonicTable kMnemonics;

// Asks vynOpCodeName() rather than the table above, whose elements are never null because gaps
// hold the placeholder.
bool hasMnemonic(unsigned code) {
    return vynOpCodeName(code) != nullptr;
}

// The slot offset places away from base, or a null value when that is outside the
// vector; the tracer never steps a ValPtr, which would grow the stack.
const VynValue& slotAt(const ValPtr& base, int64_t offset) {
    // Static, because the function returns a reference that must stay valid after the call.
    static const VynValue kNothing;
    const VynVector* v = base.getVector();
    // Signed 64-bit arithmetic lets a position below the stack show up as negative instead of
    // wrapping: current 1 with offset -3 gives -2, which the next line turns into the null value.
    int64_t i = static_cast<int64_t>(base.current()) + offset;
    if (v == nullptr || i < 0 || i >= static_cast<int64_t>(v->size())) return kNothing;
    return (*v)[static_cast<unsigned>(i)];
}

// Element i of a procedure vector, or null.
const VynValue* elementAt(const VynVector* proc, uint32_t i) {
    // The index is unsigned, so the upper bound is the one range check needed. Callers must test
    // the result, since null stands for both a missing vector and a bad index.
    return proc != nullptr && i < proc->size() ? &(*proc)[i] : nullptr;
}

// Keeps just the low byte, because listOperands() passes a raw operand here: 0x105 is looked up as
// 0x05.
const VynChar* shortTypeName(unsigned type) {
    return getValueTypeName(static_cast<VynValueType>(type & 0xFF), false, false);
}

// Gives an empty string for a missing class, so that %s gets a real pointer and the name reads
// like "::main".
const VynChar* classNameOf(const VynClass* c) {
    return c != nullptr ? c->nameText() : u"";
}

// Converts a typed pointer to the void pointer that %p expects; a variadic call would not convert
// it.
const void* asPointer(const void* p) {
    return p;
}

} // namespace

VynDebugger::VynDebugger(VynVirtualMachine& vm, IVynPrinter* printer)
    : _vm(vm), _printer(printer != nullptr ? printer : &vm.printer()) {}

VynDebugger::~VynDebugger() {
    detach();
}

// A host printer (a callback, a window) then receives each line in one piece rather than
// in the fragments it is made of.
class VynDebugger::Line {
  public:
    // _outer is read from the flag before the body sets it, so just the first Line of a nest sees
    // no line open and becomes the one that ends it.
    explicit Line(VynDebugger& d) : _d(d), _outer(!d._inLine) { _d._inLine = true; }
    // A nested Line, such as the one printValue() opens inside a trace line, leaves without
    // flushing. The outer one also runs on early returns and breaks, so those paths still deliver
    // their text.
    ~Line() {
        if (!_outer) return;
        _d._inLine = false;
        _d.flush();
    }
    // A copy would run the destructor a second time and end the line too early.
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;

  private:
    VynDebugger& _d;
    // True for the Line that opened the current line and so must flush it.
    bool _outer;
};

void VynDebugger::flush() {
    if (_line.empty()) return;
    // The text goes through "%s" because it can hold program strings: a percent sign in one would
    // otherwise be read as a format.
    _printer->print(u"%s", _line.c_str());
    _line.clear();
}

int VynDebugger::print(const VynChar* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    // Adds the formatted text to _line, behind whatever the open line already holds.
    int n = vynFormatV(_line, fmt, args);
    va_end(args);
    // With no Line open, nobody would flush later, so the text goes out now.
    if (!_inLine) flush();
    return n;
}

// --- attachment ---------------------------------------------------------------------------

void VynDebugger::attach(VynInterpreter& interp) {
    interp.setDebugger(this);
    // Remembered here as well, so that detach() and the destructor always find it.
    if (interp.getDebugger() == this) _interpreter = &interp;
}

// Can be called repeatedly: after the first call _interpreter is null and nothing more happens to
// the interpreter.
void VynDebugger::detach() {
    VynInterpreter* interp = _interpreter;
    // Clears the interpreter's pointer just when it still names this tracer, so that another one
    // attached in the meantime stays in place.
    if (interp != nullptr && interp->getDebugger() == this) interp->setDebugger(nullptr);
    _interpreter = nullptr;
    // The frame belongs to the interpreter's run, so the pointer is not kept beyond the
    // attachment.
    _currentProc = nullptr;
}

void VynDebugger::setCurrentProc(VynProcInfo* frame) {
    _currentProc = frame;
    if (frame == nullptr) return;
    Line line(*this);
    print(u"-->current proc %s::%s, %d arguments\n", classNameOf(frame->getClass()),
          frame->getName(), frame->getNargs());
}

const VynChar* VynDebugger::getOpCodeName(VynOpCode op) const {
    // The cast to eight bits keeps the index within the 256 entries, so no range check is needed.
    return kMnemonics.names[static_cast<uint8_t>(op)];
}

// --- values ---------------------------------------------------------------------------------

void VynDebugger::printValue(const VynValue& v, bool brief) {
    // Makes the many small prints below one piece even when a derived class calls this outside a
    // trace or listing line.
    Line line(*this);
    printValue(v, brief, 0);
}

// Prints the type name and then the payload by type. The depth counts the variable references
// followed so far and matters just for VVT_VAR.
void VynDebugger::printValue(const VynValue& v, bool brief, unsigned depth) {
    if (v.isTyped()) print(u"!");
    print(u"%s ", shortTypeName(v.getType()));
    switch (v.getType()) {
    case VVT_SBYTE:
    case VVT_SHORT:
    case VVT_INT:
        print(u"%d ", static_cast<int>(v));
        break;
    case VVT_BYTE:
    case VVT_USHORT:
    case VVT_UINT:
        print(u"%u ", static_cast<unsigned>(v));
        break;
    case VVT_INTPTR:
        print(u"%p ", reinterpret_cast<const void*>(v.asIntPtr()));
        break;
    case VVT_LONG:
        print(u"%lld ", static_cast<long long>(v));
        break;
    case VVT_ULONG:
        print(u"%llu ", static_cast<unsigned long long>(v));
        break;
    case VVT_FLOAT:
    case VVT_DOUBLE:
        print(u"%g ", static_cast<double>(v));
        break;
    // The three standard streams are shown by name; other handles, and null, are shown as a
    // pointer.
    case VVT_FILE: {
        std::FILE* f = v.asFile();
        if (f != nullptr && f == stdin)
            print(u"stdin ");
        else if (f != nullptr && f == stdout)
            print(u"stdout ");
        else if (f != nullptr && f == stderr)
            print(u"stderr ");
        else
            print(u"%p", asPointer(f));
        break;
    }
    case VVT_CODE:
        print(u"%p ", reinterpret_cast<const void*>(v.asNative()));
        break;
    case VVT_VAR: {
        const VynDictionaryEntry* e = v.asVar();
        print(u"%p ", asPointer(e));
        if (brief || e == nullptr) break;
        const VynString* key = e->getKey();
        print(u"(key:%s value:", key != nullptr ? key->c_str() : u"");
        const VynValue& value = e->getValue();
        // Cuts chains of references. If A holds B and B holds C, A is printed at depth 0, B in
        // full at depth 1 because 0 >= 1 is false, and C briefly at depth 2 because 1 >= 1 is
        // true. The brief form returns before reading the entry, so a self-reference ends too.
        printValue(value, value.getType() == VVT_VAR && depth >= kMaxVarDepth, depth + 1);
        print(u") ");
        break;
    }
    case VVT_OBJECT:
    case VVT_STRONGOBJECT:
    case VVT_OBJECTREF: {
        const VynObject* o = v.asObject();
        if (brief) {
            print(u"%p ", asPointer(o));
            break;
        }
        // A null object is shown with a count of 0 and no class, as the count can't be read from
        // it.
        print(u"%p (#%d) ", asPointer(o), o != nullptr ? o->getRefCnt() : 0);
        if (o != nullptr) print(u"(class %s) ", classNameOf(o->getClass()));
        break;
    }
    case VVT_CLASS:
    case VVT_CLASSREF: {
        const VynClass* c = v.asClass();
        if (brief) {
            print(u"%p ", asPointer(c));
            break;
        }
        print(u"%p (#%d) ", asPointer(c), c != nullptr ? c->getRefCnt() : 0);
        if (c != nullptr) print(u"(%s) ", classNameOf(c));
        break;
    }
    case VVT_STRING:
    case VVT_STRINGREF: {
        const VynString* s = v.asString();
        if (brief) {
            print(u"%p ", asPointer(s));
            break;
        }
        print(u"%p (#%d) ", asPointer(s), s != nullptr ? s->getRefCnt() : 0);
        if (s == nullptr) break;
        // A string of exactly 20 characters is shown whole; one of 21 shows its first 20 followed
        // by dots.
        if (s->length() > kStringPreview) {
            // The copy supplies a terminator after the preview, which the original text does not
            // have at that point.
            std::u16string head(s->c_str(), kStringPreview);
            print(u"(\"%s...\") ", head.c_str());
        } else {
            print(u"\"%s\") ", s->c_str());
        }
        break;
    }
    case VVT_BUFFER:
    case VVT_CHARBUFFER:
    case VVT_VECTOR:
    case VVT_BYTECODE:
    case VVT_DICTIONARY:
    case VVT_BUFFERREF:
    case VVT_CHARBUFFERREF:
    case VVT_VECTORREF:
    case VVT_BYTECODEREF:
    case VVT_DICTIONARYREF: {
        // These types are handled through their common counted base, so address and reference
        // count are shown but not the contents.
        const VynRefObject* p = static_cast<const VynRefObject*>(v.ptr());
        if (brief)
            print(u"%p ", asPointer(p));
        else
            print(u"%p (#%d) ", asPointer(p), p != nullptr ? p->getRefCnt() : 0);
        break;
    }
    default:
        break; // null, void, local-variable information, categories
    }
}

// --- the trace --------------------------------------------------------------------------

uint32_t VynDebugger::traceCodeSize(const unsigned char* code) const {
    // Size 0 makes any ip count as past the end, so traceInstruction() never decodes from a null
    // pointer.
    if (code == nullptr) return 0;
    // Two frames are tried, the one last announced and the interpreter's own, since they need not
    // be the same at this moment.
    const VynProcInfo* frames[] = {_currentProc,
                                   _interpreter != nullptr ? _interpreter->getProcInfo() : nullptr};
    // A frame matches when its code starts at exactly this address; a pointer into the middle of
    // its code finds no match and gets no bound.
    for (const VynProcInfo* f : frames)
        if (f != nullptr && static_cast<unsigned char*>(*f) == code) return f->codeSize();
    // Code of a frame this tracer does not know: its caller vouches for it.
    return UINT32_MAX;
}

void VynDebugger::traceInstruction(ValPtr sp, ValPtr bp, ValPtr fp, const unsigned char* code,
                                   unsigned ip) {
    Line line(*this);
    unsigned spIndex = static_cast<unsigned>(sp.current());
    uint32_t size = traceCodeSize(code);
    VynInstruction ins;
    // Tested before decoding, so that running off the end is told apart from an instruction whose
    // operand bytes are cut short.
    if (ip >= size) {
        print(u"%04x: <end of code> SP:%04x\n", ip, spIndex);
        return;
    }
    if (!vynDecode(code, size, ip, ins)) {
        print(u"%04x: <truncated> SP:%04x\n", ip, spIndex);
        return;
    }
    auto op = static_cast<VynOpCode>(ins.code);
    print(u"%04x: %02x %9s SP:%04x ", ip, static_cast<unsigned>(ins.code), getOpCodeName(op),
          spIndex);
    // Codes without a mnemonic are ignored by the interpreter, so nothing is shown.
    if (hasMnemonic(ins.code)) traceOperands(op, ins.operand, sp, bp, fp);
    print(u"\n");
}

// Each shape names the slots and operands worth showing. Slots are read through slotAt(), so a
// stack shorter than the instruction expects shows a null value.
void VynDebugger::traceOperands(VynOpCode op, uint32_t n, const ValPtr& sp, const ValPtr& bp,
                                const ValPtr& fp) {
    const VynValue& top = slotAt(sp, 0);
    const VynValue& below = slotAt(sp, -1);
    auto show = [this](const VynChar* label, const VynValue& v, bool brief) {
        print(u"%s", label);
        printValue(v, brief);
    };
    const VynProcInfo* frame = _currentProc;
    // Stays null without a frame, and elementAt() then reports each index as invalid.
    const VynVector* proc = frame != nullptr ? frame->getProc() : nullptr;
    // A literal of the running procedure, or a note that there is none with that index.
    auto showLiteral = [&](uint32_t i, bool brief) {
        const VynValue* lit = elementAt(proc, i);
        if (lit != nullptr)
            printValue(*lit, brief);
        else
            print(u"(invalid index) ");
    };
    // Negating the operand itself would wrap: 3 would become 4294967293, while the wide copy gives
    // -3.
    const int64_t offset = n; // operands are unsigned: slot arithmetic is done wide

    using Shape = VynTraceShape;
    const Shape shape = vynTraceShape(static_cast<unsigned>(op));
    switch (shape) {
    case Shape::Line:
        if (frame != nullptr) print(u"line: %d", static_cast<int>(n));
        break;
    case Shape::Top:
        show(u"SP[0]:", top, false);
        break;
    case Shape::TopBrief:
        show(u"SP[0]:", top, true);
        break;
    case Shape::Branch: {
        // Uses the value's conversion to int as the condition, with zero as false.
        bool nonZero = static_cast<int>(top) != 0;
        // BRT jumps on non-zero and the other branch on zero. With 0 on top, BRT prints "(skip)"
        // and its counterpart prints the target address.
        bool taken = op == VynOpCode::BRT ? nonZero : !nonZero;
        if (taken)
            print(u"%04x ", n);
        else
            print(u"(skip) ");
        show(u"SP[0]:", top, false);
        break;
    }
    case Shape::Target:
        print(u"%04x", n);
        break;
    case Shape::Binary:
        show(u"SP[-1]:", below, false);
        show(u"SP[0]:", top, false);
        break;
    case Shape::Literal:
        if (frame != nullptr) {
            print(u"LIT[%d]:", static_cast<int>(n));
            showLiteral(n, false);
        }
        break;
    case Shape::Return:
        // When the declared result is a strong object and a class lies on top, the value below it
        // is shown as well.
        if (n == VVT_STRONGOBJECT && (top.getType() == VVT_CLASS || top.getType() == VVT_CLASSREF))
            show(u"SP[-1]:", below, false);
        show(u"SP[0]:", top, false);
        break;
    case Shape::Call:
        // The callee lies beneath its arguments: with 2 arguments they fill SP[-1] and SP[0], and
        // the callee is read from SP[-2].
        printValue(slotAt(sp, -offset), false);
        print(u"(%d arguments)", static_cast<int>(n));
        break;
    case Shape::Global:
    case Shape::GlobalStore:
        if (frame != nullptr) {
            print(u"VAR[%d]:", static_cast<int>(n));
            // A store shows the old value briefly and the new one from the stack in full; a load
            // shows the variable in full. The other store shapes with an old value follow the same
            // pattern.
            showLiteral(n, shape == Shape::GlobalStore);
        }
        if (shape == Shape::GlobalStore) show(u"SP[0](val):", top, false);
        break;
    case Shape::Subscript:
        show(u"SP[-1](src):", below, false);
        show(u"SP[0](index:)", top, false);
        break;
    case Shape::SubscriptStore:
        show(u"SP[-2](dest):", slotAt(sp, -2), false);
        show(u"SP[-1](index):", below, false);
        show(u"SP[0](val):", top, false);
        break;
    case Shape::Member:
    case Shape::MemberStore: {
        // Slot 0 of the base pointer holds the object whose method is running, which is why
        // arguments start at slot 1.
        const VynValue& self = slotAt(bp, 0);
        show(u"BP[0](obj):", self, false);
        const VynObject* obj = self.asObject();
        const VynVector* data = obj != nullptr ? obj->getMemberData() : nullptr;
        if (data != nullptr) {
            print(u"member[%d]:", static_cast<int>(n));
            const VynClass* cls = obj->getClass();
            const VynChar* name = cls != nullptr ? cls->findDataMemberFromIndex(n, true) : nullptr;
            if (name != nullptr) print(u"('%s') ", name);
            // The name comes from the class but the value from the object's own vector, so the
            // index is checked against that vector even when a name was found.
            const VynValue* member = elementAt(data, n);
            if (member != nullptr)
                printValue(*member, shape == Shape::MemberStore);
            else
                print(u"(invalid index) ");
        }
        if (shape == Shape::MemberStore) show(u"SP[0](val):", top, false);
        break;
    }
    case Shape::Argument:
    case Shape::ArgumentStore:
        if (frame != nullptr) {
            // The negative count must be tested first: cast to unsigned, -1 would become
            // 4294967295 and let nearly every index through.
            if (frame->getNargs() < 0 || n >= static_cast<uint32_t>(frame->getNargs())) {
                print(u"invalid index %d", static_cast<int>(n));
                // Keeps the stored value apart from the message.
                if (shape == Shape::ArgumentStore) print(u" ");
            } else {
                const VynChar* name = frame->getArgumentName(n);
                if (name != nullptr)
                    print(u"BP[%d](arg[%d] '%s'):", static_cast<int>(n + 1), static_cast<int>(n),
                          name);
                else
                    print(u"BP[%d](arg[%d]):", static_cast<int>(n + 1), static_cast<int>(n));
                // Argument 0 is in BP[1], argument 1 in BP[2]. The addition is done on the wide
                // offset, so the largest operand can't wrap back to slot 0.
                printValue(slotAt(bp, offset + 1), shape == Shape::ArgumentStore);
            }
        }
        if (shape == Shape::ArgumentStore) show(u"SP[0](val):", top, false);
        break;
    case Shape::Temporary:
    case Shape::TemporaryStore: {
        // Just the name needs a frame; the slot itself is read from fp and shown without one.
        const VynChar* name = frame != nullptr ? frame->getLocalVarName(n) : nullptr;
        if (name != nullptr)
            print(u"FP[%d](tmp[%d] '%s'):", static_cast<int>(n + 1), static_cast<int>(n), name);
        else
            print(u"FP[%d](tmp[%d]):", static_cast<int>(n + 1), static_cast<int>(n));
        // Temporaries are shifted by one slot like arguments, so temporary 0 is read from FP[1].
        printValue(slotAt(fp, offset + 1), shape == Shape::TemporaryStore);
        if (shape == Shape::TemporaryStore) show(u"SP[0](val):", top, false);
        break;
    }
    case Shape::Count:
        print(u"%d ", static_cast<int>(n));
        break;
    case Shape::Send:
        print(u"SP[%d](obj):", -static_cast<int>(n));
        // For an operand of 2 the object is read from SP[-2] and the method name from SP[-1],
        // directly above it.
        printValue(slotAt(sp, -offset), false);
        print(u"SP[%d](name):", 1 - static_cast<int>(n));
        printValue(slotAt(sp, 1 - offset), false);
        print(u"(%d arguments)", static_cast<int>(n));
        break;
    case Shape::New:
        show(u"SP[0](class):", top, false);
        break;
    case Shape::Static:
        if (frame != nullptr) {
            print(u"svar[%d]:", static_cast<int>(n));
            const VynChar* name = frame->getLocalStaticVarName(n);
            if (name != nullptr) print(u"('%s') ", name);
            // A static variable's operand indexes the procedure vector itself, so its value is
            // fetched the same way as a literal.
            showLiteral(n, false);
        }
        break;
    case Shape::Property:
        show(u"SP[-1](src):", below, false);
        show(u"SP[0](key:)", top, false);
        break;
    case Shape::PropertyStore:
        show(u"SP[-2](dest):", slotAt(sp, -2), false);
        show(u"SP[-1](key):", below, false);
        show(u"SP[0](val):", top, false);
        break;
    case Shape::Scratch:
        show(u"SP[0]:", top, true);
        // Shows the frame's temporary value next to the stack top, both in brief form.
        if (_currentProc != nullptr) show(u"VAL:", _currentProc->tosTmp(), true);
        break;
    case Shape::Nothing:
        break;
    }
}

// --- the listing ------------------------------------------------------------------------

void VynDebugger::decodeProcedure(VynVector* proc) {
    if (proc == nullptr || proc->size() < 3) return;
    VynProcView view(proc);
    const VynBuffer* buffer = view.getCodeBuffer();
    if (buffer == nullptr || buffer->data() == nullptr) return;
    const unsigned char* code = buffer->data();
    uint32_t size = buffer->size();
    // Printed with no Line open, so the header reaches the printer on its own before the first
    // instruction.
    print(u"%s::%s (%u bytes)\n", classNameOf(view.getClass()), view.getName(), size);
    uint32_t ip = 0;
    while (ip < size) {
        // Opened inside the loop, so each instruction's text is handed over at the end of its
        // round, and also when the break below leaves the loop.
        Line line(*this);
        VynInstruction ins;
        if (!vynDecode(code, size, ip, ins)) {
            print(u"%04x: <truncated>\n", ip);
            // The start of the next instruction is unknown after a cut-off one, so the listing
            // ends here.
            break;
        }
        print(u"%04x: %02x %9s ", ip, static_cast<unsigned>(ins.code),
              getOpCodeName(static_cast<VynOpCode>(ins.code)));
        listOperands(proc, ins);
        print(u"\n");
        // The decoder gives the next start. An instruction at 0 with one code byte and a four-byte
        // operand moves ip to 5.
        ip = ins.next;
    }
}

// Works without a frame or stack: names come from the procedure view and values from the procedure
// vector as they are at listing time.
void VynDebugger::listOperands(const VynVector* proc, const VynInstruction& ins) {
    VynProcView view(proc);
    const uint32_t n = ins.operand;
    // A width of zero means the instruction carries no operand bytes, so there is no value to show
    // for it.
    const bool hasOperand = ins.width != 0;
    auto showLiteral = [&](uint32_t i) {
        const VynValue* lit = elementAt(proc, i);
        if (lit != nullptr)
            printValue(*lit, false);
        else
            print(u"(invalid index) ");
    };
    // A missing name prints nothing, leaving the index printed before it as the identification.
    auto showName = [this](const VynChar* name) {
        if (name != nullptr) print(u"('%s') ", name);
    };
    auto op = static_cast<VynOpCode>(ins.code);

    switch (vynOperandKind(ins.code)) {
    case VynOperandKind::None:
        // SWITCH is listed like a jump; anything else that carries bytes shows them.
        if (op == VynOpCode::SWITCH)
            print(u"%04x ", n);
        else if (hasOperand)
            print(u"data: %lx ", n);
        break;
    case VynOperandKind::CodeOffset:
        print(u"%04x ", n);
        break;
    case VynOperandKind::ValueType:
        // Such an instruction may come without its type byte; a plain PUSH then shows just its
        // mnemonic.
        if (!hasOperand) break;
        if (op == VynOpCode::PUSH)
            print(u"!%s ", shortTypeName(n));
        else if (op == VynOpCode::RETURN)
            print(u"(%s)", shortTypeName(n));
        else
            print(u"data: %lx ", n);
        break;
    case VynOperandKind::Literal:
        // Both cases index the procedure vector, but anything other than LIT is listed as a static
        // variable, with its name in front of the value.
        if (op == VynOpCode::LIT) {
            print(u"lit[%u] ", n);
            showLiteral(n);
        } else {
            print(u"svar[%u] ", n);
            showName(view.getLocalStaticVarName(n));
            showLiteral(n);
        }
        break;
    case VynOperandKind::ArgCount:
    case VynOperandKind::ValueCount:
        print(u"(%d arguments) ", static_cast<int>(n));
        break;
    case VynOperandKind::Variable:
        print(u"var[%u] ", n);
        // The variable's reference is itself an element of the procedure vector, so printing it in
        // full gives the key and the current value.
        showLiteral(n);
        break;
    case VynOperandKind::Member: {
        print(u"member[%u] ", n);
        // The index has a name just in relation to the procedure's class; a procedure without one
        // shows the bare index.
        const VynClass* cls = view.getClass();
        showName(cls != nullptr ? cls->findDataMemberFromIndex(n, true) : nullptr);
        break;
    }
    case VynOperandKind::Argument:
        print(u"arg[%u] ", n);
        showName(view.getArgumentName(n));
        break;
    case VynOperandKind::Temporary:
        print(u"tmp[%d] ", static_cast<int>(n));
        showName(view.getLocalVarName(n));
        break;
    case VynOperandKind::Count:
        print(u"%u ", n);
        break;
    case VynOperandKind::Line:
        print(u"line: %u ", n);
        break;
    }
}
