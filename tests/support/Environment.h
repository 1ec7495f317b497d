#pragma once

namespace testing_support
{
/// True when every library of the test program changes the environment through the test support's own
/// setenv, unsetenv and putenv (tests/support/Environment.cpp), which never move what a thread reading
/// the environment may be in; false when the program does not export them, and a library's call would
/// take the C library's instead.
bool EnvironmentChangesAreOurs();
} // namespace testing_support
