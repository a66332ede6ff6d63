#include "presets/PresetService.h"

PresetService::PresetService(ActiveLink& link, NoticeSink& notices, UserPrompts& prompts, TData& data,
                             EventPump& pump, const bool& utype)
    : link_(link), prompts_(prompts), data_(data), pump_(pump), lists_(link, notices, data),
      transfer_(link, notices, prompts, data, utype), memory_(link, notices, prompts, image_, lists_) {}

void PresetService::registerHandlers(Dispatcher& dispatcher) {
    lists_.registerHandlers(dispatcher);
    transfer_.registerHandlers(dispatcher);
    memory_.registerHandlers(dispatcher);
}
