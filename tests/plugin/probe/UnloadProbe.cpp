// A small module with three factory singletons declared in the order A, B, C.
// The test loads it, uses the factories, unloads it and checks that the
// factories were destroyed in the order C, B, A and the module was unmapped.
#include "base/components/CQComponentFactory.h"

#include <string>

namespace {

using LogFn = void (*)(const char*);
LogFn g_log = nullptr;

void Log(const char* what)
{
    if (g_log != nullptr) {
        g_log(what);
    }
}

} // namespace

// Kinds with external linkage, as the module's factory kinds have: their
// singletons are template statics that g++ would otherwise mark unique.
class CQProbeAFactory final : public CQComponentFactory {
public:
    ~CQProbeAFactory() { Log("A"); }
    virtual OrnCode Create(int** out) { return CQCreateComponent<int>(out, 1); }
};
class CQProbeBFactory final : public CQComponentFactory {
public:
    ~CQProbeBFactory() { Log("B"); }
    virtual OrnCode Create(int** out) { return CQCreateComponent<int>(out, 2); }
};
class CQProbeCFactory final : public CQComponentFactory {
public:
    ~CQProbeCFactory() { Log("C"); }
    virtual OrnCode Create(int** out) { return CQCreateComponent<int>(out, 3); }
};

namespace {

CQ_FACTORY_RAW_GETTER(ProbeAFactory)
CQ_FACTORY_RAW_GETTER(ProbeBFactory)
CQ_FACTORY_RAW_GETTER(ProbeCFactory)

// Declaration order A, B, C.
OrnSingletonUnloadHook<CQFactorySingleton<CQProbeAFactory>> g_unloadA;
OrnSingletonUnloadHook<CQFactorySingleton<CQProbeBFactory>> g_unloadB;
OrnSingletonUnloadHook<CQFactorySingleton<CQProbeCFactory>> g_unloadC;

} // namespace

extern "C" __attribute__((visibility("default"))) void ProbeSetLog(LogFn log) { g_log = log; }

// Uses the factories in the order C, A, B; returns the sum of what they make.
extern "C" __attribute__((visibility("default"))) int ProbeUseFactories()
{
    int sum = 0;
    CQComponentFactory* seen[3] = {GetProbeCFactory(), GetProbeAFactory(), GetProbeBFactory()};
    for (auto* factory : seen) {
        int* made = nullptr;
        OrnCode code = rc::BadArgument;
        if (factory == GetProbeAFactory()) {
            code = GetProbeAFactory()->Create(&made);
        } else if (factory == GetProbeBFactory()) {
            code = GetProbeBFactory()->Create(&made);
        } else if (factory == GetProbeCFactory()) {
            code = GetProbeCFactory()->Create(&made);
        }
        if (OrnFailed(code) || made == nullptr) {
            return -1;
        }
        sum += *made;
        delete made;
    }
    return sum;
}
