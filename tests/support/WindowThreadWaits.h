#pragma once

#include "platform/win/Blocking.h"

namespace testing_support
{
/// For its lifetime a wait on the window's thread fails the running test, whatever mode the run chose
/// (the suite's runs only report): a test that proves the window no longer waits makes it so.
class WaitsFailTheTest
{
public:
    WaitsFailTheTest() : m_before(platform::GetBlockingCheckMode())
    {
        platform::SetBlockingCheckMode(platform::CheckMode::Fatal);
    }
    ~WaitsFailTheTest() { platform::SetBlockingCheckMode(m_before); }
    WaitsFailTheTest(const WaitsFailTheTest&) = delete;
    WaitsFailTheTest& operator=(const WaitsFailTheTest&) = delete;

private:
    platform::CheckMode m_before;
};
} // namespace testing_support
