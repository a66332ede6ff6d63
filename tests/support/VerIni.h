#pragma once
// The "Ver.ini" the tool writes where it finds none, byte for byte: the ten keys in their order
// with their default values.
inline constexpr char kDefaultVerIni[] = "[ver]\n"
                                         "MCU_VER=MCU_Firmware_1_V4.5\n"
                                         "KEY_VER=MCU_Firmware_2_V2.8\n"
                                         "DSP1_VER=DSP_Firmware_1_V4.0\n"
                                         "DSP2_VER=DSP_Firmware_2_V4.0\n"
                                         "\n"
                                         "[App-config]\n"
                                         "Ver=V1.0.1\n"
                                         "Name=RereredAvivu Rodozavi RareraVazo\n"
                                         "Url=http://www.morvane.com\n"
                                         "CompName=MORVANE Technical Group Ltd.\n"
                                         "Utype=0\n"
                                         "Delay=30\n";
