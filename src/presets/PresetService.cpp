/*
 * Wires the name lists, the preset transfer and the memory transfer to one shared reports object
 * and the pump's clock. Deadline checks, link loss, window closing and handler registration are
 * passed to each of them in turn. Rename and delete send their request and then read the lists
 * again, since the mixer answers neither directly.
 */
#include "presets/PresetService.h"

// Member order matters: reports_ and lists_ are constructed before memory_, which takes both.
PresetService::PresetService(ActiveLink& link, NoticeSink& notices, UserPrompts& prompts, TData& data,
                             EventPump& pump, const bool& utype)
    : link_(link), prompts_(prompts), data_(data), pump_(pump), reports_(notices),
      lists_(link, reports_, data), transfer_(link, reports_, prompts, data, utype),
      memory_(link, reports_, prompts, image_, lists_) {
    lists_.deadline().setClock(&pump);
    transfer_.setClock(&pump);
    memory_.setClock(&pump);
    // Memory packets get the longer flash-write deadline from the start; setReplyTimeoutMs can
    // change it later.
    memory_.deadline().setTimeoutMs(kMemoryReplyTimeoutMs);
}

void PresetService::checkDeadlines() {
    lists_.checkDeadline();
    transfer_.checkDeadlines();
    memory_.checkDeadline();
}

void PresetService::linkClosed() {
    lists_.linkClosed();
    transfer_.linkClosed();
    memory_.linkClosed();
}

void PresetService::windowClosed() {
    // The preset transfer is abandoned, while the memory transfer decides for itself: an export
    // ends and an import runs on.
    transfer_.abandon();
    memory_.windowClosed();
}

void PresetService::setReplyTimeoutMs(int ms) {
    // Name lists and preset reads are quick on any mixer and keep their own deadline.
    transfer_.setWriteTimeoutMs(ms);
    memory_.deadline().setTimeoutMs(ms);
}

void PresetService::registerHandlers(Dispatcher& dispatcher) {
    lists_.registerHandlers(dispatcher);
    transfer_.registerHandlers(dispatcher);
    memory_.registerHandlers(dispatcher);
}

void PresetService::setLater(const std::function<void(std::function<void()>)>& later) {
    transfer_.setLater(later);
    memory_.setLater(later);
}

void PresetService::rename(int kind, int index, int channel, const std::string& name) {
    data_.setPresetName(kind, index, name);
    renameFromTable(kind, index, channel);
}

void PresetService::renameFromTable(int kind, int index, int channel) {
    transfer_.sendPresetNameSave(kind, index, channel);
    readNames();
}

void PresetService::remove(int kind, int index) {
    transfer_.sendPresetDelete(kind, index);
    readNames();
}
