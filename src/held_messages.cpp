#include "held_messages.h"

#include <QMessageLogContext>
#include <QString>
#include <QtGlobal>

#include <mutex>
#include <string>
#include <vector>

namespace {

// A message as Qt gave it; the context's texts copied, as a category may not outlive it.
struct Held {
    QtMsgType type;
    std::string file;
    int line;
    std::string function;
    std::string category;
    QString text;
};

std::mutex lock;
bool holding = false;
std::vector<Held> held;
QtMessageHandler next_handler = nullptr;

void say(const Held& message) {
    const QMessageLogContext context(message.file.c_str(), message.line, message.function.c_str(),
                                     message.category.c_str());
    next_handler(message.type, context, message.text);
}

std::string copied(const char* text) {
    return text == nullptr ? std::string() : std::string(text);
}

// Qt's threads may speak as well as the window thread.
void hold_or_pass(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    std::vector<Held> earlier;
    {
        const std::lock_guard guard(lock);
        if (holding && type != QtFatalMsg) {
            held.push_back({type, copied(context.file), context.line, copied(context.function),
                            copied(context.category), text});
            return;
        }
        // What led to a fatal message goes before it.
        earlier.swap(held);
        holding = false;
    }
    for (const Held& message : earlier) {
        say(message);
    }
    next_handler(type, context, text);
}

} // namespace

void hold_qt_messages() {
    const std::lock_guard guard(lock);
    holding = true;
    next_handler = qInstallMessageHandler(hold_or_pass);
}

void release_qt_messages(bool say_them) {
    std::vector<Held> earlier;
    {
        const std::lock_guard guard(lock);
        earlier.swap(held);
        holding = false;
    }
    if (say_them) {
        for (const Held& message : earlier) {
            say(message);
        }
    }
}
