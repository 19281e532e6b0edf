/*
 * Forks and execs a program with its stdin and stdout on two pipes, while stderr stays the test's.
 * ReadLine cuts lines out of m_buffer and reads more only when it holds no full line. m_status is
 * negative until Wait has reaped the child, and the child's own pid is signalled only until then,
 * because the system may reuse it afterwards.
 */
#include "support/ChildProcess.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <csignal>
#include <poll.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

ChildProcess::ChildProcess(const std::vector<std::string>& argv)
{
    signal(SIGPIPE, SIG_IGN);   // a child that died must not take the test with it
    int in[2], out[2];
    // Close-on-exec keeps the pipe ends out of other children. A copy of the write end there would
    // hide the end of input that CloseStdin is meant to give. The dup2 copies on 0 and 1 do not
    // carry the flag.
    if (argv.empty() || pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        throw std::runtime_error("pipe failed");
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    m_pid = fork();
    if (m_pid < 0) throw std::runtime_error("fork failed");
    if (m_pid == 0) {
        // A group of its own: the child's own children (a server's
        // workers) end with it.
        setpgid(0, 0);
        dup2(in[0], 0);
        dup2(out[1], 1);
        execv(args[0], args.data());
        _exit(127);
    }
    // Set on both sides of the fork, so the group exists whichever process runs first.
    setpgid(m_pid, m_pid);
    close(in[0]);
    // As long as the parent held this write end, ReadLine could never see the end of output.
    close(out[1]);
    m_in = in[1];
    m_out = out[0];
}

ChildProcess::~ChildProcess()
{
    if (m_status < 0 && m_pid > 0) {
        kill(m_pid, SIGKILL);
        Wait();
    }
    // What the child started and left running goes too.
    if (m_pid > 0) kill(-m_pid, SIGKILL);
    if (m_in >= 0) close(m_in);
    if (m_out >= 0) close(m_out);
}

bool ChildProcess::ReadLine(std::string& line, int timeoutMs)
{
    for (;;) {
        const size_t nl = m_buffer.find('\n');
        if (nl != std::string::npos) {
            line = m_buffer.substr(0, nl);
            m_buffer.erase(0, nl + 1);
            return true;
        }
        pollfd p{m_out, POLLIN, 0};
        // The timeout counts anew for each wait, so a child that sends pieces of a line can take
        // longer in total.
        const int r = poll(&p, 1, timeoutMs);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        char chunk[512];
        const ssize_t n = read(m_out, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        // A last line without a newline stays in m_buffer and is not returned.
        if (n <= 0) return false;
        m_buffer.append(chunk, static_cast<size_t>(n));
    }
}

bool ChildProcess::WriteLine(const std::string& line)
{
    if (m_in < 0) return false;
    const std::string text = line + "\n";
    return write(m_in, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

void ChildProcess::CloseStdin()
{
    if (m_in >= 0) close(m_in);
    m_in = -1;
}

void ChildProcess::Kill(int signal)
{
    if (m_status < 0) kill(m_pid, signal);
}

int ChildProcess::Wait()
{
    if (m_status >= 0) return m_status;
    int st = 0;
    while (waitpid(m_pid, &st, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    // A child ended by SIGKILL, signal 9, gives 137.
    m_status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return m_status;
}

long long LargestSizeUntilDone(std::vector<std::unique_ptr<ChildProcess>>& children, const std::string& path)
{
    std::atomic<long long> largest{0};
    std::atomic<bool> done{false};
    std::thread watch([&] {
        while (!done) {
            struct stat st{};
            if (::stat(path.c_str(), &st) == 0) largest = std::max<long long>(largest.load(), st.st_size);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    for (size_t i = 0; i < children.size(); ++i) {
        std::string line;
        // These checks must not return early: the watching thread has to be joined below, and
        // destroying it unjoined would end the program.
        EXPECT_TRUE(children[i]->ReadLine(line, 60000)) << "child " << i;
        EXPECT_EQ("done", line) << "child " << i;
        EXPECT_EQ(0, children[i]->Wait()) << "child " << i;
    }
    done = true;
    watch.join();
    return largest.load();
}
