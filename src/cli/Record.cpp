#include "cli/Record.h"

#include "cli/Images.h"
#include "cli/Session.h"
#include "firmware/FirmwareTexts.h"

#include <QFileInfo>

#include <mutex>

namespace record {

namespace {
thread_local Scope* currentScope = nullptr;
thread_local logbook::Run* currentRun = nullptr;
// Set on the main thread before the mixers' threads start, and only read by them.
const Plan* activePlan = nullptr;
} // namespace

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
    book_ = std::make_unique<logbook::Logbook>();
    run_ = std::make_unique<logbook::Run>(*book_, e);
    currentScope = this;
    currentRun = run_.get();
}

Scope::~Scope() {
    currentScope = previous_;
    currentRun = previous_ ? previous_->run_.get() : nullptr;
}

void file(const QString& path) {
    if (currentRun)
        currentRun->setFile(path);
}

void targets(const Preflight& preflight) {
    if (!currentRun)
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
    currentRun->setTargets(std::move(list));
}

void progress(int target, int block) {
    if (currentRun)
        currentRun->progress(target + 1, block);
}

void targetDone(int target, int blocksDone, const QString& result) {
    if (currentRun)
        currentRun->targetDone(target + 1, blocksDone, result);
}

} // namespace record
