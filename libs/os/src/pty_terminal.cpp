/*
 * Opens a pseudo-terminal and wraps its master side in a PtyMaster, readers and one writer that
 * share a PtyConsole. The master and every reader or writer descriptor share one non-blocking open
 * of /dev/ptmx, so blocking calls are built by polling the descriptor together with eventfds.
 * Releasing the master sets the console's released flag and signals its eventfd, which wakes every
 * reader and the writer: readers then return what is still queued, up to a limit, and report end
 * of data, while writes fail. The writer has its own closed flag and eventfd for close().
 */
#include "pty_detail.hpp"

#include <zerva/os/pty.hpp>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace zerva::os {

namespace {

// After the release, a reader still returns what the kernel had queued (the
// line discipline and its flip buffers hold well under this), but a program
// that keeps writing cannot hold it open for ever.
constexpr size_t DRAIN_LIMIT_AFTER_RELEASE = 256 * 1024;

IoResult<UniqueFd> make_event()
{
    // It is only written and never read, so once signalled it stays readable and every later poll
    // on it returns at once.
    int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0)
        return fail(IoError::last("eventfd"));
    return UniqueFd(fd);
}

void signal_event(int fd)
{
    uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(fd, &one, sizeof one);
}

IoResult<UniqueFd> duplicate(int fd)
{
    // A minimum of 3 keeps the copy off the standard descriptors; the copy shares the file status
    // flags, O_NONBLOCK included.
    int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (copy < 0)
        return fail(IoError::last("dup"));
    return UniqueFd(copy);
}

// Waits for `events` on `fd` or for any of the wake descriptors; EINTR is
// treated as a wake-up, the caller loops anyway.
void wait_for(int fd, short events, int wake_a, int wake_b = -1)
{
    // With wake_b at -1 only the first two entries are polled; there is no timeout.
    struct pollfd fds[3] = {
        { fd, events, 0 },
        { wake_a, POLLIN, 0 },
        { wake_b, POLLIN, 0 },
    };
    ::poll(fds, wake_b >= 0 ? 3 : 2, -1);
}

}

void detail::PtyConsole::release()
{
    // Only the first call sets the flag and signals the event.
    if (released.exchange(true))
        return;
    signal_event(released_event.get());
}

IoResult<PtyPair> open_pty(PtySize size)
{
    // O_NOCTTY keeps /dev/ptmx from becoming this process's controlling terminal; O_NONBLOCK
    // carries over to every duplicate of the master.
    int master_fd = ::open("/dev/ptmx", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (master_fd < 0)
        return fail(IoError::last("open /dev/ptmx"));
    UniqueFd master(master_fd);
    // The slave cannot be opened until unlockpt has run.
    if (::unlockpt(master.get()) != 0)
        return fail(IoError::last("unlockpt"));
    // TIOCGPTPEER opens the slave through the master itself, with no lookup
    // of a /dev/pts name that another process could have swapped.
    int slave_fd = ::ioctl(master.get(), TIOCGPTPEER, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_fd < 0)
        return fail(IoError::last("TIOCGPTPEER"));
    UniqueFd slave(slave_fd);

    struct winsize window {};
    window.ws_row = size.rows;
    window.ws_col = size.cols;
    // The initial size goes on the master; e.g. PtySize {24, 80} gives 24 rows of 80 columns.
    if (::ioctl(master.get(), TIOCSWINSZ, &window) != 0)
        return fail(IoError::last("TIOCSWINSZ"));
    // Line editing of multi-byte characters (erase removes a whole character).
    struct termios modes {};
    // If the modes cannot be read, IUTF8 is left off; a failing tcsetattr is ignored as well.
    if (::tcgetattr(slave.get(), &modes) == 0) {
        modes.c_iflag |= IUTF8;
        ::tcsetattr(slave.get(), TCSANOW, &modes);
    }

    // The console is made after every fallible ioctl, and its eventfd exists before the pair is
    // returned so readers have something to wait on.
    auto console = std::make_shared<detail::PtyConsole>();
    console->released_event = TRY(make_event());

    PtyPair pair;
    pair.master.m_fd = std::move(master);
    pair.master.m_console = std::move(console);
    pair.slave = PtySlave(std::move(slave));
    return pair;
}

// --- master ---

PtyMaster& PtyMaster::operator=(PtyMaster&& other) noexcept
{
    // Releasing the old console first wakes the readers and writer of the terminal being replaced;
    // m_writer_taken moves with the descriptor so no second writer can be taken through the new
    // owner.
    if (this != &other) {
        release();
        m_fd = std::move(other.m_fd);
        m_console = std::move(other.m_console);
        m_writer_taken = other.m_writer_taken;
    }
    return *this;
}

PtyMaster::~PtyMaster()
{
    release();
}

void PtyMaster::release()
{
    // A moved-from master has a null console and skips the signal; readers keep their own
    // duplicate descriptors and console reference past this reset.
    if (m_console)
        m_console->release();
    m_console.reset();
    m_fd.reset();
}

IoResult<PtyReader> PtyMaster::clone_reader() const
{
    // Each reader gets its own descriptor and drain counter but shares the console, so releasing
    // the master ends them all.
    if (!m_fd.valid())
        return fail(IoError::from_errno(EBADF, "dup"));
    auto fd = TRY(duplicate(m_fd.get()));
    return PtyReader(std::move(fd), m_console);
}

IoResult<void> PtyMaster::resize(PtySize size) const
{
    struct winsize window {};
    window.ws_row = size.rows;
    window.ws_col = size.cols;
    // Changing the size on the master makes the kernel send SIGWINCH to the terminal's foreground
    // process group.
    if (::ioctl(m_fd.get(), TIOCSWINSZ, &window) != 0)
        return fail(IoError::last("TIOCSWINSZ"));
    return {};
}

IoResult<PtySize> PtyMaster::size() const
{
    struct winsize window {};
    if (::ioctl(m_fd.get(), TIOCGWINSZ, &window) != 0)
        return fail(IoError::last("TIOCGWINSZ"));
    return PtySize { .rows = window.ws_row, .cols = window.ws_col };
}

// --- reader ---

PtyReader::PtyReader(UniqueFd fd, std::shared_ptr<detail::PtyConsole> console)
    : m_fd(std::move(fd))
    , m_console(std::move(console))
{
}

PtyReader::~PtyReader() = default;

IoResult<size_t> PtyReader::read(std::span<char> buffer)
{
    // Blocks by alternating a non-blocking read with a poll on the descriptor and the released
    // event; once released, read_now no longer returns nullopt, so the loop ends.
    for (;;) {
        auto n = TRY(read_now(buffer));
        if (n)
            return *n;
        wait_for(m_fd.get(), POLLIN, m_console->released_event.get());
    }
}

IoResult<std::optional<size_t>> PtyReader::read_now(std::span<char> buffer)
{
    // Returns data, 0 for end of data, or nullopt when nothing is ready and the terminal is still
    // open; a moved-from reader fails with EBADF.
    if (!m_fd.valid() || !m_console)
        return fail(IoError::from_errno(EBADF, "read"));
    for (;;) {
        bool released = m_console->released.load();
        // After release the reader stops once it has returned DRAIN_LIMIT_AFTER_RELEASE bytes;
        // e.g. with 64 KiB reads, the fifth call after release returns 0 even if more is queued.
        if (released && m_drained_after_release >= DRAIN_LIMIT_AFTER_RELEASE)
            return std::optional<size_t>(0);
        ssize_t n = ::read(m_fd.get(), buffer.data(), buffer.size());
        if (n > 0) {
            if (released)
                m_drained_after_release += static_cast<size_t>(n);
            return std::optional<size_t>(static_cast<size_t>(n));
        }
        if (n == 0)
            return std::optional<size_t>(0);
        switch (errno) {
        case EINTR:
            continue;
        case EIO: // every slave descriptor is closed
            return std::optional<size_t>(0);
        case EAGAIN:
            // A non-blocking read of the master first moves what is in
            // flight from the slave into the read buffer, so EAGAIN here
            // means nothing written so far is left.
            if (released)
                return std::optional<size_t>(0);
            return std::optional<size_t>();
        default:
            return fail(IoError::last("read"));
        }
    }
}

// --- writer ---

struct PtyWriter::Private {
    // Serialises write_all and write_available so two callers never interleave their bytes on the
    // terminal.
    std::mutex write_lock;
    UniqueFd fd;
    std::shared_ptr<detail::PtyConsole> console;
    // Signalled by close() to wake a write_all waiting in poll.
    UniqueFd closed_event;
    std::atomic<bool> closed { false };
};

PtyWriter::PtyWriter(std::unique_ptr<Private> state)
    : m_state(std::move(state))
{
}

PtyWriter::~PtyWriter() = default;

IoResult<std::shared_ptr<PtyWriter>> PtyMaster::take_writer()
{
    if (!m_fd.valid())
        return fail(IoError::from_errno(EBADF, "dup"));
    // One writer per master; the flag is set only after the duplicate and event were made, so a
    // failed attempt can be retried.
    if (m_writer_taken)
        return fail(IoError::with_message(IoErrorKind::InvalidInput, "the terminal's writer was already taken"));
    auto state = std::make_unique<PtyWriter::Private>();
    state->fd = TRY(duplicate(m_fd.get()));
    state->closed_event = TRY(make_event());
    state->console = m_console;
    m_writer_taken = true;
    return std::shared_ptr<PtyWriter>(new PtyWriter(std::move(state)));
}

IoResult<void> PtyWriter::write_all(std::string_view bytes)
{
    auto& s = *m_state;
    // The lock is held across waits, so a second write_all queues behind the first until all its
    // bytes are written or it fails.
    std::lock_guard guard(s.write_lock);
    for (;;) {
        // Checked before the empty test, so even an empty write to a closed terminal fails with
        // BrokenPipe.
        if (s.closed.load() || s.console->released.load())
            return fail(IoError::with_message(IoErrorKind::BrokenPipe, "the terminal was closed"));
        if (bytes.empty())
            return {};
        ssize_t n = ::write(s.fd.get(), bytes.data(), bytes.size());
        if (n > 0) {
            // Partial writes advance the view; e.g. writing "abc" of which 2 bytes are taken loops
            // once more for "c".
            bytes.remove_prefix(static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // A full buffer waits for room, release or close, then retries.
        if (n == 0 || errno == EAGAIN) {
            wait_for(s.fd.get(), POLLOUT, s.console->released_event.get(), s.closed_event.get());
            continue;
        }
        return fail(IoError::last());
    }
}

IoResult<size_t> PtyWriter::write_available(std::string_view bytes)
{
    auto& s = *m_state;
    // Never blocks: if another call holds the lock it reports 0 bytes written.
    std::unique_lock guard(s.write_lock, std::try_to_lock);
    if (!guard.owns_lock())
        return size_t { 0 };
    size_t written = 0;
    for (;;) {
        if (s.closed.load() || s.console->released.load())
            return fail(IoError::with_message(IoErrorKind::BrokenPipe, "the terminal was closed"));
        if (written == bytes.size())
            return written;
        ssize_t n = ::write(s.fd.get(), bytes.data() + written, bytes.size() - written);
        if (n > 0) {
            written += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // A full buffer ends the call with what was written so far, possibly 0.
        if (n == 0 || errno == EAGAIN)
            return written;
        if (written > 0)
            return written; // the error shows again on the next write
        return fail(IoError::last());
    }
}

void PtyWriter::close()
{
    // Only the first close signals; the event stays readable, so every later wait in write_all
    // returns at once and sees closed.
    if (m_state->closed.exchange(true))
        return;
    signal_event(m_state->closed_event.get());
}

}
