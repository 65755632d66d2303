// Pausing the program and starting other programs.
#include "platform/pm/internal.h"
#include "platform/trace.h"

#include <QProcess>
#include <QStandardPaths>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace pm;

ULONG DosSleep(ULONG milliseconds) {
    if (const SleepFunction& sleep = hooks::sleep) {
        sleep(milliseconds);
    } else {
        // Blocks the calling thread itself, so on the main thread no event is delivered until the
        // time is up.
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }
    return 0;
}

namespace {

// A null command counts as an empty one and gives an empty list, which both callers have to allow
// for.
QStringList split_command(const char* command) {
    return QProcess::splitCommand(QString::fromUtf8(command ? command : ""));
}

} // namespace

bool start_detached(const char* command) {
    // Comes before the split, so a command with no words reaches the trace too.
    trace_event("spawn", {command ? command : ""});
    QStringList words = split_command(command);
    if (words.isEmpty()) {
        return false;
    }
    const QString program = words.takeFirst();
    if (const DetachedStarter& starter = hooks::start_detached) {
        std::vector<std::string> arguments;
        for (const QString& word : words) {
            arguments.push_back(word.toStdString());
        }
        return starter(program.toStdString(), arguments);
    }
    return QProcess::startDetached(program, words);
}

std::string command_program(const char* command) {
    // value(0) yields an empty string for an empty list, where first() would require a word.
    return split_command(command).value(0).toStdString();
}

bool program_found(const char* program) {
    // The null test must stay first, because the next one reads through the pointer.
    return program != nullptr && *program != '\0' &&
           !QStandardPaths::findExecutable(QString::fromUtf8(program)).isEmpty();
}
