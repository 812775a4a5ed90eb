// Checks of the entry point and the identifier.
#include <set>

#include "check_support.h"
#include "settings_records.h"

namespace filterhost {

namespace {

CheckOutcome Loads(const CheckContext& context) {
    std::string error;
    if (!LoadModule(context, error)) return Fail(error);
    return Pass();
}

// Creates three instances and destroys the middle one, so that state shared between instances
// shows up as a changed identifier or a null record in the two that remain.
CheckOutcome DistinctInstances(const CheckContext& context) {
    std::string error;
    const std::optional<host::FilterModule> module = LoadModule(context, error);
    if (!module) return Fail(error);
    // Each instance is created only if the one before it was, so testing the last covers all three
    // and `error` is not overwritten by a later call. Being declared after the module, they are
    // destroyed before it.
    host::FilterInstance a = module->CreateInstance(error), b, c;
    if (a) b = module->CreateInstance(error);
    if (b) c = module->CreateInstance(error);
    if (!c) return Fail(error);
    if (a.get() == b.get() || b.get() == c.get() || a.get() == c.get())
        return Fail("CreateInstance returned the same object twice");
    // Read while all three are alive, to compare with what a and c give once b is gone.
    const uint32_t id = c->GetId();
    b.reset();
    if (a->GetId() != id || c->GetId() != id)
        return Fail("destroying one instance changed another's GetId");
    if (a->GetSettings() == nullptr || c->GetSettings() == nullptr)
        return Fail("GetSettings returned null after another instance was destroyed");
    return Pass();
}

CheckOutcome Identifier(const CheckContext& context) {
    std::string error;
    const std::optional<host::FilterModule> module = LoadModule(context, error);
    if (!module) return Fail(error);
    host::FilterInstance a = module->CreateInstance(error), b;
    if (a) b = module->CreateInstance(error);
    if (!b) return Fail(error);
    const uint32_t id = a->GetId();
    if (a->GetId() != id || a->GetId() != id || b->GetId() != id)
        return Fail("GetId returned different values");
    // The identifier opens the record. A zero byte would end the C string passed to SetSettings
    // there, and ';' is the character that closes a record.
    const std::string bytes = host::IdBytes(id);
    for (size_t i = 0; i < 4; ++i) {
        if (bytes[i] == '\0') return Fail("identifier byte " + std::to_string(i) + " is zero");
        if (bytes[i] == ';') return Fail("identifier byte " + std::to_string(i) + " is ';'");
    }
    return Pass();
}

}  // namespace

std::vector<ValidatorCheck> EntryChecks() {
    return {
        {"loads", "dlopen the module and look up CreateInstance", Loads},
        {"distinct-instances",
         "CreateInstance three times: non-null, distinct objects; destroying one leaves the others "
         "working",
         DistinctInstances},
        {"identifier",
         "GetId on several calls and two instances: one value, none of its four bytes 0 or ';'",
         Identifier},
    };
}

}  // namespace filterhost
