#pragma once

// Every place where the window's thread may wait for something outside the process, with why it may and
// for how long (kBlockingScopes: the program's own list). A wait on that thread is reported unless it
// stands in one of these scopes (platform::ScopedAllowBlocking); a new entry here is a decision to be
// argued in review, not a way to quiet a report.

namespace platform
{
enum class BlockingScope
{
    /// The program's end after its windows are gone: the file of a recording stopped last is finished
    /// (its last sound, its header), the threads left behind get their moment, the sound server's
    /// connection ends. Nothing is painted any more, so nobody waits for the thread; and a file cut here
    /// would be lost.
    ProgramEnd,
    /// Not the program's: a test's own wait for work it started (a worker's event, a child's end), or its
    /// own call of a look-up it tests, on the one thread it has. Such a test says so with this scope rather
    /// than pumping messages while it waits, which would run handlers at moments the test did not choose.
    /// It holds only in a test process (AllowTestWaits, called by the tests' main); in the program a wait
    /// in it is reported as any other.
    TestWait,
};

struct BlockingScopeInfo
{
    BlockingScope scope;
    const char* name;
    const char* reason;
    const char* bound;
};

inline constexpr BlockingScopeInfo kBlockingScopes[] = {
    {BlockingScope::ProgramEnd, "ProgramEnd", "the windows are gone; a recording's file must not be cut",
     "10 s while the recording's folder answers and the file does not change, as long as a folder that "
     "stopped answering holds the file; 2 s for the threads left behind"},
};
} // namespace platform
