/*
 * Source compiled into a Machine runs there, its printed text is read with output(), and the
 * module or a single value can be turned into Bytes and loaded back. Each of these trips goes
 * through a std::tmpfile stream. The function that opens a stream also closes it, except streamOf,
 * which leaves that to its caller. A failed write comes back as an empty image, while a failed
 * read comes back as false. writeValue and readValue work on the vm of the Machine passed in.
 */
#pragma once

// Helpers for the module file tests: byte images in temporary streams, machines that
// print into a string, and a teardown that empties every container a machine holds, so
// that cycles built from hostile files do not outlive the test.

#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_set>
#include <vector>

#include "vyn/core/class.h"
#include "vyn/core/dictionary.h"
#include "vyn/core/string.h"
#include "vyn/core/value.h"
#include "vyn/core/vector.h"
#include "vyn/host/machine.h"
#include "vyn/host/printer.h"
#include "vyn/modules/dictionary_io.h"
#include "vyn/platform/text.h"

namespace vyn_module_test {

using Bytes = std::vector<uint8_t>;

// A temporary stream holding bytes, positioned at its start.
inline std::FILE* streamOf(const Bytes& bytes) {
    std::FILE* f = std::tmpfile();
    // An empty image skips the write, since data() may be null for an empty vector.
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::rewind(f);
    return f;
}

// Everything from the stream's start.
inline Bytes contentsOf(std::FILE* f) {
    Bytes bytes;
    std::rewind(f);
    // The byte is held in an int so that 0xFF (255) stays distinct from EOF, which is negative.
    for (int c; (c = std::fgetc(f)) != EOF;)
        bytes.push_back(static_cast<uint8_t>(c));
    return bytes;
}

inline std::string narrow(const VynChar* s) {
    return vynToUtf8(s);
}

struct Machine {
    VynStringPrinter out;
    // Declared after out because it takes out's address: members are destroyed in reverse order,
    // so the printer outlives the machine that prints to it.
    VynVirtualMachine vm{&out};

    // A destructor body runs before the members are destroyed, so the tables of vm can still be
    // walked here.
    ~Machine() { breakCycles(); }

    std::string output() const { return narrow(out.c_str()); }

    bool compile(const char* source) { return vm.compileText(vynFromUtf8(source).c_str()); }

    bool run(const char* name = "main") {
        return vm.execute(vynFromUtf8(name).c_str(), 0, nullptr);
    }

    Bytes writeModule() {
        std::FILE* f = std::tmpfile();
        Bytes bytes;
        if (vm.writeModule(f)) bytes = contentsOf(f);
        std::fclose(f);
        return bytes;
    }

    bool readModule(const Bytes& bytes) {
        std::FILE* f = streamOf(bytes);
        bool ok = vm.readModule(f);
        std::fclose(f);
        return ok;
    }

    // Empties every vector, dictionary and object reachable from the tables.
    void breakCycles() {
        std::unordered_set<const void*> seen;
        std::vector<VynValue> holds;
        // work holds addresses of values inside the containers. Nothing may be changed during the
        // walk, or these addresses would dangle; this is why clearing waits for the second loop.
        std::vector<const VynValue*> work;
        auto visit = [&](const VynDictionary& d) {
            for (const VynDictionaryEntry* e = d.getFirst(); e != nullptr; e = e->getNext())
                work.push_back(&e->getValue());
        };
        visit(vm.symbols());
        visit(vm.classes());
        while (!work.empty()) {
            const VynValue* v = work.back();
            work.pop_back();
            const unsigned t = v->getType();
            // The range test relies on the numeric order of the type constants: a type below
            // VVT_OBJECT or above VVT_DICTIONARY is passed over, as is a null pointer.
            if (t < VVT_OBJECT || t > VVT_DICTIONARY || v->ptr() == nullptr) continue;
            // A container already met is not walked again, so a vector that contains itself is
            // entered once and the loop ends.
            if (!seen.insert(v->ptr()).second) continue;
            holds.push_back(*v);
            if (t == VVT_OBJECT) {
                if (VynVector* data = v->asObject()->getMemberData())
                    for (unsigned i = 0; i < data->size(); ++i)
                        work.push_back(&(*data)[i]);
            } else if (vyn_type::isVectorLike(t) || t == VVT_STRONGOBJECT) {
                VynVector* vec = static_cast<VynVector*>(v->ptr());
                for (unsigned i = 0; i < vec->size(); ++i)
                    work.push_back(&(*vec)[i]);
            } else if (t == VVT_DICTIONARY) {
                visit(*v->asDictionary());
            } else if (t == VVT_CLASS) {
                visit(v->asClass()->dataMembers());
                visit(v->asClass()->funcMembers());
            }
        }
        // Classes were walked to reach their members, but this pass has no branch for them and
        // leaves them as they are.
        for (VynValue& h : holds) {
            const unsigned t = h.getType();
            if (t == VVT_OBJECT) {
                if (VynVector* data = h.asObject()->getMemberData()) data->clear();
            } else if (vyn_type::isVectorLike(t) || t == VVT_STRONGOBJECT) {
                static_cast<VynVector*>(h.ptr())->clear();
            } else if (t == VVT_DICTIONARY) {
                h.asDictionary()->clear();
            }
        }
    }
};

// A single value written into a byte image; empty when the write fails.
inline Bytes writeValue(Machine& m, VynValue v) {
    std::FILE* f = std::tmpfile();
    VynDictionaryIO io(m.vm);
    Bytes bytes;
    if (io.writeSingleValue(f, v)) bytes = contentsOf(f);
    std::fclose(f);
    return bytes;
}

inline bool readValue(Machine& m, const Bytes& bytes, VynValue& v) {
    std::FILE* f = streamOf(bytes);
    VynDictionaryIO io(m.vm);
    bool ok = io.readSingleValue(f, v);
    std::fclose(f);
    return ok;
}

} // namespace vyn_module_test
