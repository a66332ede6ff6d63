#include "presets/PresetService.h"

PresetService::PresetService(ActiveLink& link, NoticeSink& notices, UserPrompts& prompts, TData& data,
                             EventPump& pump, const bool& utype)
    : link_(link), prompts_(prompts), data_(data), pump_(pump), lists_(link, notices, data),
      transfer_(link, notices, prompts, data, utype), memory_(link, notices, prompts, image_, lists_) {
    lists_.deadline().setClock(&pump);
    transfer_.setClock(&pump);
    memory_.setClock(&pump);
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

void PresetService::setListener(PresetReports::Listener listener) {
    lists_.reports().setListener(listener);
    memory_.reports().setListener(listener);
    transfer_.reports().setListener(std::move(listener));
}
