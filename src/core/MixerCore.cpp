/*
 * Members are built in declaration order, so ownData_, noImages_ and Utype exist before the
 * members bound to them. Each assembled frame goes to onFrame, then the dispatcher, then
 * onFrameHandled.
 */
#include "core/MixerCore.h"

MixerCore::MixerCore(MixerCoreSetup setup)
    : data(setup.data ? *setup.data : ownData_), RxQueue([this](Frame frame) {
          if (onFrame)
              onFrame(frame);
          dispatcher.dispatchResponse(std::move(frame));
          if (onFrameHandled)
              onFrameHandled();
      }),
      readLoop(RxQueue), presets(activeClient, setup.notices, setup.prompts, data, setup.pump, Utype),
      firmware(activeClient, setup.notices, setup.pump,
               setup.firmwareImages ? *setup.firmwareImages : noImages_) {
    firmware.registerHandlers(dispatcher);
    presets.registerHandlers(dispatcher);
}

void MixerCore::setUtype(bool on) {
    Utype = on;
    RxQueue.setUtype(on);
}
