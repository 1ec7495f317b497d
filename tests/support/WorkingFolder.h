#pragma once

namespace testing_support
{
/// Back to the working folder the test process started in. A file list makes the folder it shows the
/// process's working folder, and the folders a test shows go with the test: a test that shows folders comes
/// back once its lists are gone and before its folders go (a share that is the working folder cannot be
/// unmounted), so that later tests, and the programs they start, do not run in a removed folder. Each test
/// also starts in that folder (TestMain.cpp), whatever a worker of an earlier test's list did late.
void ReturnToStartFolder();
} // namespace testing_support
