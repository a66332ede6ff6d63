; The Windows installer: makensis -DVERSION=x.y.z -DSOURCE=<portable folder> -DOUTFILE=<setup.exe>
; Installs into Program Files for every user, with a Start-menu entry and an uninstaller that
; Windows' "Apps" list knows. `setup.exe /S` installs without a question, `/D=<folder>` (last on
; the command line) chooses another folder.
;
; The portable folder's empty `lib` is left out on purpose: a `lib` folder beside the program is
; the tool's own folder, and Program Files cannot be written by a technician without rights.
; Installed, the tool keeps Ver.ini and takes the images from its folder under the user's
; AppData instead, made on the first start.
; A 64-bit installer for a 64-bit program (it also runs where no 32-bit subsystem is installed).
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!include "MUI2.nsh"
!include "x64.nsh"

!define PRODUCT "Q50 Update Tool"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Q50UpdateTool"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"
VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "${PRODUCT} installer"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "CompanyName" "Morvane"
VIAddVersionKey "LegalCopyright" "Q50 developers"

!define MUI_ICON "${SOURCE}\q50-update-tool.ico"
!define MUI_UNICON "${SOURCE}\q50-update-tool.ico"
!define MUI_FINISHPAGE_RUN "$INSTDIR\q50-update-tool.exe"
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_LICENSE "${SOURCE}\licences\LICENSE.txt"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Function .onInit
  SetShellVarContext all
  ${If} ${RunningX64}
    SetRegView 64
  ${EndIf}
FunctionEnd

Function un.onInit
  SetShellVarContext all
  SetRegView 64
FunctionEnd

Section "Install"
  SetOutPath "$INSTDIR"
  File "${SOURCE}\q50-update-tool.exe"
  File "${SOURCE}\q50ctl.exe"
  File "${SOURCE}\*.dll"
  File "${SOURCE}\q50-update-tool.ico"
  File "${SOURCE}\README.txt"
  SetOutPath "$INSTDIR\platforms"
  File "${SOURCE}\platforms\*.dll"
  SetOutPath "$INSTDIR\sqldrivers"
  File "${SOURCE}\sqldrivers\*.dll"
  SetOutPath "$INSTDIR\licences"
  File "${SOURCE}\licences\*.txt"

  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\q50-update-tool.exe" "" "$INSTDIR\q50-update-tool.ico" 0

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Morvane"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\q50-update-tool.ico"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; Only what the installer put there: the user's images, Ver.ini, logbook and traces live in the
; user's own folders and stay.
Section "Uninstall"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  Delete "$INSTDIR\q50-update-tool.exe"
  Delete "$INSTDIR\q50ctl.exe"
  Delete "$INSTDIR\*.dll"
  Delete "$INSTDIR\q50-update-tool.ico"
  Delete "$INSTDIR\README.txt"
  RMDir /r "$INSTDIR\platforms"
  RMDir /r "$INSTDIR\sqldrivers"
  RMDir /r "$INSTDIR\licences"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
