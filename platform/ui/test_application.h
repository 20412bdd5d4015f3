#pragma once
// Test support: the one Application of a test program, made before the first test and ended
// before the program's static objects go. Register it once per test program:
//   auto* const g_application = ::testing::AddGlobalTestEnvironment(new platform::ui::testing::ApplicationEnvironment);

#include "platform/ui/application.h"

#include <gtest/gtest.h>

#include <memory>

namespace platform::ui::testing {

class ApplicationEnvironment final : public ::testing::Environment {
public:
    void SetUp() override { m_application = std::make_unique<Application>(m_argc, m_argv, WithoutDisplay::RunHeadless); }
    void TearDown() override { m_application.reset(); }
    Application& application() { return *m_application; }

private:
    int m_argc = 1;
    char m_name[8] = "test";
    char* m_argv[2] = {m_name, nullptr};
    std::unique_ptr<Application> m_application;
};

} // namespace platform::ui::testing
