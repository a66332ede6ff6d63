// "Ver.ini", whatever it holds, through the configuration reader as the tool reads it at start,
// and the same text through the INI parser and the integer reader directly.
#include "FuzzSupport.h"

#include "config/Config.h"
#include "config/IniFile.h"
#include "presets/TData.h"

#include <string_view>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::Scratch::get();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string path = config::filePath(fuzz::Scratch::get().rw().string());
    fuzz::writeFile(path, data, size);

    AppConfig cfg;
    TData names;
    if (config::loadConfig(path, cfg, names) != config::LoadResult::Read)
        fuzz::fail("an existing Ver.ini not read");
    if (cfg.rebootDelay < config::kMinRebootDelay)
        fuzz::fail("a reboot wait under its floor");
    for (const std::string* text :
         {&cfg.appName, &cfg.appVersion, &cfg.appUrl, &cfg.companyName, &names.mcuVersion, &names.keyVersion,
          &names.dsp1Version, &names.dsp2Version})
        if (text->size() > IniFile::kMaxValueChars)
            fuzz::fail("a value longer than a profile reader returns");

    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const IniFile ini = IniFile::parse(text);
    ini.readInteger("App-config", "Delay", 30);
    // Whatever the integer reader accepts, it reads back from its own decimal form.
    if (const auto n = IniFile::parseInteger(text)) {
        if (IniFile::parseInteger(std::to_string(*n)) != n)
            fuzz::fail("an integer that does not read back");
    }
    return 0;
}
