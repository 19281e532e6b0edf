// A second process for tests: fork and exec of a program with its stdin
// and stdout on pipes, so a test can wait for what the child reports and
// tell it when to go on.
#pragma once

#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

class ChildProcess {
public:
    // Starts argv[0] with the arguments; throws std::runtime_error when
    // the fork or the pipes fail (an exec failure shows as exit status 127).
    explicit ChildProcess(const std::vector<std::string>& argv);
    ~ChildProcess();   // kills a child still running, and its process group
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The next line of the child's output without its newline; false at
    // end of output or when nothing came within timeoutMs.
    bool ReadLine(std::string& line, int timeoutMs = 20000);
    bool WriteLine(const std::string& line);
    void CloseStdin();
    void Kill(int signal);
    // The exit status (or 128 + signal); waits for the child to end.
    int Wait();
    pid_t Pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    int m_in = -1;    // the child's stdin
    int m_out = -1;   // the child's stdout
    std::string m_buffer;
    int m_status = -1;
};

// Waits for each child to report "done" and end with status 0 (a failed
// expectation otherwise), sampling the size of path all the while: the
// largest size seen, for checks that writers in several processes keep a
// file within its limit.
long long LargestSizeUntilDone(std::vector<std::unique_ptr<ChildProcess>>& children, const std::string& path);
