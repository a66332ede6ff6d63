/*
 * Records each mixer operation in a logbook through one background writer thread. A Plan, made on
 * the main thread, names an operation; planned() passes that plan's operation, detail and file to
 * recorded(), or just runs the body when no plan is active. A Scope opens a logbook run on the
 * writer thread. The free functions file, targets, progress and targetDone post updates to the
 * calling thread's innermost Scope. Jobs run one at a time in posting order, so a run is opened
 * before any of its updates, and finishWriting stops the writer once the queued jobs are done.
 */
#include "cli/Record.h"

#include "cli/Images.h"
#include "cli/Session.h"
#include "firmware/FirmwareTexts.h"

#include <QDateTime>
#include <QFileInfo>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace record {

namespace {
// Per thread, so each mixer's thread reaches only its own innermost Scope; Scope constructors push
// onto it and destructors pop it back to the previous one.
thread_local Scope* currentScope = nullptr;
// Set on the main thread before the mixers' threads start, and only read by them.
const Plan* activePlan = nullptr;

// The one thread that writes the logbook, in the order the jobs came.
class Writer {
  public:
    static Writer& instance() {
        static Writer writer;
        // Set on every call, so finishWriting can stop a writer that exists without ever creating
        // one just to stop it.
        made = &writer;
        return writer;
    }
    // The writer, if a job was ever posted.
    static inline Writer* made = nullptr;
    std::uint64_t post(std::function<void()> job) {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
        wake_.notify_one();
        // The ticket is the count of jobs posted so far, e.g. 3 for the third post; since jobs
        // finish in order, finished_ reaching 3 means this job and every earlier one has run.
        return ++posted_;
    }
    void waitFor(std::uint64_t ticket) {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&] { return finished_ >= ticket; });
    }
    // Every job posted is done first.
    void stop() {
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
            wake_.notify_one();
        }
        if (thread_.joinable())
            thread_.join();
    }
    ~Writer() { stop(); }

  private:
    Writer() : thread_([this] { loop(); }) {}
    void loop() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return quit_ || !jobs_.empty(); });
            // Returns only when quit_ is set and the queue is empty, so jobs still queued when
            // stop is called run before the thread ends.
            if (jobs_.empty())
                return;
            std::function<void()> job = std::move(jobs_.front());
            jobs_.pop_front();
            // The lock is dropped while the job runs so other threads can keep posting, and
            // waiters are woken only after the job is counted.
            lock.unlock();
            job();
            lock.lock();
            ++finished_;
            done_.notify_all();
        }
    }
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    std::deque<std::function<void()>> jobs_;
    std::uint64_t posted_ = 0, finished_ = 0;
    bool quit_ = false;
    std::thread thread_;
};
} // namespace

void finishWriting() {
    if (Writer::made)
        Writer::made->stop();
}

struct Scope::Book {
    std::unique_ptr<logbook::Logbook> book;
    std::unique_ptr<logbook::Run> run;
};

Plan::Plan(QString op, QString what, QString path)
    : operation(std::move(op)), detail(std::move(what)), file(std::move(path)), previous_(activePlan) {
    activePlan = this;
}

Plan::~Plan() {
    activePlan = previous_;
}

QString planned(Context& ctx, const Session& s, const std::function<QString()>& body) {
    if (!activePlan)
        return body();
    return recorded(ctx, s, activePlan->operation, activePlan->detail, activePlan->file, body);
}

Scope::Scope(Context& ctx, const Session& s, const QString& operation, const QString& detail,
             const QString& file)
    : previous_(currentScope) {
    // The sink is set once per process and keeps the first Scope's ctx by reference for every
    // later problem report.
    static std::once_flag sinkSet;
    std::call_once(sinkSet, [&ctx] {
        logbook::Logbook::setProblemSink([&ctx](const QString& t) { ctx.out.error(t); });
    });
    logbook::Entry e;
    e.mixer = s.name();
    e.link = s.settings().address.kindName();
    e.found = ctx.device ? QStringLiteral("given") : QStringLiteral("discovery");
    e.frontEnd = QStringLiteral("q50ctl");
    e.operation = operation;
    e.detail = detail;
    if (!file.isEmpty()) {
        e.file = QFileInfo(file).absoluteFilePath();
        e.sha256 = logbook::fileSha256(file);
    }
    // The time the operation started, not the time its entry reached the logbook.
    e.started = QDateTime::currentDateTimeUtc();
    // The Book is shared by every job this Scope posts; the logbook and run inside it are built
    // and destroyed only on the writer thread.
    book_ = std::make_shared<Book>();
    Writer::instance().post([book = book_, e] {
        book->book = std::make_unique<logbook::Logbook>();
        book->run = std::make_unique<logbook::Run>(*book->book, e);
    });
    currentScope = this;
}

Scope::~Scope() {
    currentScope = previous_;
    Writer& writer = Writer::instance();
    // Waits for the closing job, so the run is finished and released before the Scope is gone;
    // updates posted earlier run before it.
    writer.waitFor(writer.post([book = book_] {
        book->run.reset();
        book->book.reset();
    }));
}

void Scope::end(const QString& result, const QString& reason) {
    post([result, reason](logbook::Run& run) { run.finish(result, reason); });
}

void Scope::post(std::function<void(logbook::Run&)> job) {
    Writer::instance().post([book = book_, job = std::move(job)] {
        // An update is dropped if the run does not exist.
        if (book->run)
            job(*book->run);
    });
}

bool Scope::progressDue() {
    const auto now = std::chrono::steady_clock::now();
    // Limits progress entries to one per 250 ms per Scope; a call within 250 ms of the last
    // accepted one is dropped.
    if (now - lastProgress_ < std::chrono::milliseconds(250))
        return false;
    lastProgress_ = now;
    return true;
}

void file(const QString& path) {
    if (currentScope)
        currentScope->post([path](logbook::Run& run) { run.setFile(path); });
}

void targets(const Preflight& preflight) {
    if (!currentScope)
        return;
    std::vector<logbook::Target> list;
    for (const ImageCheck& c : preflight.images)
        list.push_back({c.target + 1,
                        QString::fromStdString(firmwareTargetName(c.target)),
                        c.file,
                        c.sha256,
                        c.blocks,
                        0,
                        {}});
    currentScope->post(
        [list = std::move(list)](logbook::Run& run) mutable { run.setTargets(std::move(list)); });
}

void progress(int target, int block) {
    if (currentScope && currentScope->progressDue())
        currentScope->post([target, block](logbook::Run& run) { run.progress(target + 1, block); });
}

void targetDone(int target, int blocksDone, const QString& result) {
    if (currentScope)
        currentScope->post([target, blocksDone, result](logbook::Run& run) {
            run.targetDone(target + 1, blocksDone, result);
        });
}

} // namespace record
