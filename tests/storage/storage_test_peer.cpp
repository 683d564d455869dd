// A separate process for the data storage's tests: it starts the data
// storage on a machine root as the service does (stored document loaded,
// stored imports merged), prints "started <construction status in hex>" and
// then waits until it is killed or its stdin closes.
//   storage_test_peer <machine root>
#include "platform/machine/MachineRoot.h"
#include "storage/CQDataStorage.h"

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc != 2) {
        return 2;
    }
    machine::SetMachineRootForTesting(argv[1]);
    CQDataStorage* storage = new CQDataStorage(nullptr, nullptr);
    std::printf("started %08X\n", static_cast<unsigned>(storage->ConstructionStatus()));
    std::fflush(stdout);
    char buffer[64];
    while (::read(0, buffer, sizeof buffer) > 0) {
    }
    storage->Release();
    return 0;
}
