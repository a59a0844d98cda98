// The suite's one tracer, chosen at its start, and what a launch needs of it.
#include "tracer.h"

#include <cstdlib>
#include <memory>

namespace ferry_test {

namespace {

// Holds null until choose_tracer fills it through the returned reference; tracer() throws on that
// null.
std::unique_ptr<const Tracer>& chosen()
{
    static std::unique_ptr<const Tracer> t;
    return t;
}

}  // namespace

void choose_tracer()
{
    const char* qemu = std::getenv("FERRY_TEST_QEMU");
    // An empty variable counts as unset and gives strace. A second call would destroy the first
    // Tracer and leave references from tracer() dangling.
    chosen() = std::make_unique<const Tracer>(qemu && *qemu ? qemu_tracer(qemu) : strace_tracer());
}

const Tracer& tracer()
{
    if (!chosen())
        throw HarnessError("no tracer chosen: the harness's main chooses it");
    return *chosen();
}

std::vector<Need> needs(const Launch& launch)
{
    std::vector<Need> n;
    if (!launch.tracing.inject.empty())
        n.push_back(Need::fault_injection);
    if (!launch.tracing.wrapper.empty())
        n.push_back(Need::wrapper);
    if (launch.stdio.in == Input::closed || launch.stdio.out == Output::closed)
        n.push_back(Need::closed_standard_descriptor);
    if (launch.process.empty_argv)
        n.push_back(Need::empty_argv);
    return n;
}

// The order in which needs() lists them decides the reason given: if both fault injection and a
// wrapper are beyond the tracer, only the injection's reason is returned.
std::string cannot_observe(const Tracer& t, const Launch& launch)
{
    for (Need need : needs(launch)) {
        auto blind = t.blind.find(need);
        if (blind != t.blind.end())
            return blind->second;
    }
    return "";
}

}  // namespace ferry_test
