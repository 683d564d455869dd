// The built module loaded the way the host loads it (by absolute path, used
// only through its four exports), for the tests that drive those exports.
// Each test gets a fresh machine root; the fixture clears the failure
// injections and unloads the module at the end.
#pragma once

#include "platform/machine/MachineRoot.h"
#include "platform/machine/OrnEnvironment.h"
#include "platform/sys/OrnSysDll.h"
#include "plugin/IQServicePlugin.h"
#include "tests/common/TempDir.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

class ServiceModuleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        machine::SetMachineRootForTesting(m_root.Path());
        m_handle = dlopen(QEV_SERVICE_MODULE, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(m_handle, nullptr) << dlerror();
        init = Resolve<OrnModuleInitFn>("OrnModuleInit");
        finish = Resolve<OrnModuleFinishFn>("OrnModuleFinish");
        lockCount = Resolve<GetLockCountFn>("GetLockCount");
        getObject = Resolve<GetOrnObjectFn>("GetOrnObject");
    }
    void TearDown() override
    {
        SetOrnSysDllInitFailureForTesting(0);
        OrnEnvironment::SetEnvironmentInitFailureForTesting(0);
        OrnEnvironment::SetEnvironmentInitThrowForTesting(false);
        Unload();
        machine::SetMachineRootForTesting("");
    }

    template <class Fn>
    Fn Resolve(const char* name)
    {
        auto fn = reinterpret_cast<Fn>(dlsym(m_handle, name));
        EXPECT_NE(fn, nullptr) << name;
        return fn;
    }

    // Unloads the module and tells whether it really left the process.
    bool Unload()
    {
        if (m_handle == nullptr) {
            return true;
        }
        dlclose(m_handle);
        m_handle = nullptr;
        void* again = dlopen(QEV_SERVICE_MODULE, RTLD_NOW | RTLD_NOLOAD);
        if (again != nullptr) {
            dlclose(again);
            return false;
        }
        return true;
    }

    IQServicePlugin* NewPlugin()
    {
        void* object = nullptr;
        EXPECT_EQ(getObject(&kIidQServicePlugin, &object), rc::Ok);
        return static_cast<IQServicePlugin*>(object);
    }

    OrnModuleInitFn init = nullptr;
    OrnModuleFinishFn finish = nullptr;
    GetLockCountFn lockCount = nullptr;
    GetOrnObjectFn getObject = nullptr;

private:
    TempDir m_root;
    void* m_handle = nullptr;
};
