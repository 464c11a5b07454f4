; The Orvanta installer: per user, no administrator rights, into
; %LOCALAPPDATA%\Programs\Orvanta, with a Start-menu shortcut and an entry in
; the user's list of installed programs. makensis gets:
;   -DVERSION=x.y.z   the product version
;   -DSTAGE=dir       the bundle folder as it ships (orvanta.exe, DLLs, data\)
;   -DICON=file.ico   the program's icon
;   -DOUTFILE=file    the installer to write
; Silent install and uninstall with /S. Installing again repairs; a newer
; version replaces the program files in place. Uninstalling keeps user data
; (the heartbeat folder under local application data).
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh

!define PRODUCT "Orvanta"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Orvanta"
; The host's top-level window: its class and title.
!define HOST_WINDOW_CLASS "LATTICE_RUNNER_WIN32_WINDOW"
!define HOST_WINDOW_TITLE "orvanta"
; Exit status when Orvanta is running (NSIS uses 1 for a cancel, 2 for abort).
!define EXIT_HOST_RUNNING 3

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "CompanyName" "${PRODUCT}"
VIAddVersionKey "LegalCopyright" "Copyright (C) orvanta"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; Replacing the files of a running host would break it: refuse, and say so.
!macro RefuseWhileHostRuns WHAT
  FindWindow $0 "${HOST_WINDOW_CLASS}" "${HOST_WINDOW_TITLE}"
  ${If} $0 <> 0
    MessageBox MB_OK|MB_ICONSTOP "Orvanta is running. Close Orvanta, then run ${WHAT} again." /SD IDOK
    SetErrorLevel ${EXIT_HOST_RUNNING}
    Quit
  ${EndIf}
!macroend

; The program files this installer puts down (user data lives elsewhere).
!macro RemoveProgramFiles
  Delete "$INSTDIR\orvanta.exe"
  Delete "$INSTDIR\lattice_windows.dll"
  Delete "$INSTDIR\app_links_plugin.dll"
  Delete "$INSTDIR\connectivity_plus_plugin.dll"
  Delete "$INSTDIR\file_selector_windows_plugin.dll"
  Delete "$INSTDIR\media_kit_libs_windows_audio_plugin.dll"
  Delete "$INSTDIR\permission_handler_windows_plugin.dll"
  Delete "$INSTDIR\share_plus_plugin.dll"
  Delete "$INSTDIR\url_launcher_windows_plugin.dll"
  RMDir /r "$INSTDIR\data"
!macroend

Function .onInit
  SetShellVarContext current
  !insertmacro RefuseWhileHostRuns "Setup"
FunctionEnd

Section "Orvanta"
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  ; An upgrade starts from a clean program folder, so nothing of an older
  ; version stays behind.
  !insertmacro RemoveProgramFiles
  ; A configuration file the user has edited is kept.
  SetOverwrite off
  File "${STAGE}\nimbus-services-desktop.json"
  SetOverwrite on
  File /r /x "nimbus-services-desktop.json" "${STAGE}\*.*"
  ; The engine checks for the assets folder, which may be empty.
  CreateDirectory "$INSTDIR\data\lattice_assets"

  WriteUninstaller "$INSTDIR\uninstall.exe"
  ; The host finds data\ relative to its working directory: the shortcut
  ; starts it in the program folder ($OUTDIR).
  SetOutPath "$INSTDIR"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\orvanta.exe" "" "$INSTDIR\orvanta.exe" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  ; Icon resource 101 of the program.
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\orvanta.exe,-101"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

Function un.onInit
  SetShellVarContext current
  !insertmacro RefuseWhileHostRuns "the uninstaller"
FunctionEnd

Section "Uninstall"
  SetShellVarContext current
  !insertmacro RemoveProgramFiles
  Delete "$INSTDIR\nimbus-services-desktop.json"
  Delete "$INSTDIR\uninstall.exe"
  ; Only when empty: a folder the user chose may hold files of their own.
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
