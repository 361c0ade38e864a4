#pragma once

// What a send or property site of the translated form remembers of its last member
// lookup: the entry findMember gave for a receiver class, a caller class (protection
// depends on it) and a name, while the member epoch stood. The entry's kind and
// protection are checked again at every use, since both change in place; everything
// else that could change the answer steps the epoch (vyn/core/dictionary.h).

#include <cstdint>
#include <string>

#include "vyn/core/class.h"
#include "vyn/core/dictionary.h"
#include "vyn/core/string.h"

struct VynMemberSite {
    uint64_t epoch = 0;
    const VynClass* cls = nullptr;
    const VynClass* caller = nullptr;
    VynDictionaryEntry* entry = nullptr;
    unsigned level = 0;
    VynSymbolType kind = VST_UNDEFINED;
    // A data member's index, once a property site has read it (-1: not yet).
    int32_t index = -1;
    std::u16string name;

    // The entry findMember(caller, name, true, false) on cls would give, or null when
    // this site does not know.
    VynDictionaryEntry* find(const VynClass* c, const VynClass* from, const VynString& n) const {
        if (epoch != vynMemberEpoch() || c != cls || from != caller) return nullptr;
        const unsigned length = n.length();
        if (length != name.size()) return nullptr;
        // Names are short: a plain loop beats a call.
        const VynChar* text = n.c_str();
        for (unsigned i = 0; i < length; ++i)
            if (text[i] != name[i]) return nullptr;
        if (entry->getSymbolType() != kind || vynMemberLevel(entry) != level) return nullptr;
        return entry;
    }

    void remember(const VynClass* c, const VynClass* from, const VynString& n,
                  VynDictionaryEntry* e) {
        epoch = vynMemberEpoch();
        cls = c;
        caller = from;
        entry = e;
        level = vynMemberLevel(e);
        kind = e->getSymbolType();
        index = -1;
        if (n.length() != 0)
            name.assign(n.c_str(), n.length());
        else
            name.clear();
    }
};
