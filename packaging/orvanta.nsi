; The Orvanta installer: per user, no administrator rights, by default into
; %LOCALAPPDATA%\Programs\Orvanta, with a Start-menu shortcut and an entry in
; the user's list of installed programs. makensis gets:
;   -DVERSION=x.y.z   the product version
;   -DSTAGE=dir       the bundle folder as it ships (orvanta.exe, DLLs, data\)
;   -DFILES=file.nsh  the staged files and folders (make_packages.py writes it)
;   -DICON=file.ico   the program's icon
;   -DOUTFILE=file    the installer to write
;   -DSIGN=command    optional: run by the shell as `command "file"` on the
;                     uninstaller the installer carries, to sign it (the
;                     installer is signed by the caller, make_packages.py)
; Silent install and uninstall with /S; /D=folder picks the folder.
;
; A user's files are never touched. The installer writes only into a folder
; that does not exist, is empty, or holds an Orvanta installation, known by
; the install record (install-record.txt) that the installer keeps there: the
; files and folders it put down, their version, and whether the
; configuration file is its own. Only recorded files are ever moved or
; removed, folders only when empty. (An installation by an installer older
; than the record is known by its uninstall entry naming the folder and its
; uninstall.exe and orvanta.exe being there; its files are then the few that
; that installer put down.)
;
; The record lies in a folder the user can write, so it is read as untrusted
; input: every line must be one this installer writes, every name a relative
; name of the product's shape (letters, digits, "_", "-", "." and "\" between
; names; no name that starts or ends with "." or is empty, so no "..", no
; drive, no wildcard, no leading separator; at most NAME_MAX characters), and
; no recorded name may pass through a link or junction. A record with any
; other line is refused whole (exit 4); nothing is done with part of it.
;
; Installing, repairing and upgrading are one transaction: the new files are
; unpacked into .orvanta-new inside the program folder, the recorded files
; are moved aside into .orvanta-old, the new ones moved in, and the record
; rewritten; only then are the old files deleted. Both folders are created
; afresh by the run that uses them (one that is there and holds anything is
; refused, exit 4, unless the record says a change is under way), so only
; what that run moved is ever put back. The record's state says how far a
; run came ("changing": not yet committed, old files may be aside;
; "swapping": new files may be in place too; "cleaning": committed), so a run
; that fails puts the earlier files back, and a run that was cut short
; (killed, power lost) is undone or finished by the next installer or
; uninstaller. The configuration file is never replaced; the uninstaller
; removes it only when the installer wrote it and it is still, byte for
; byte, the example the installer carries.
;
; The record's lines: "version V", "state S", "config <file>" when the
; configuration file is the installer's, and one line per name: "file" and
; "folder" for what the installation owns; while changing or swapping,
; "newfile" and "newfolder" for this version's names the old one did not own
; (a file of the user's under such a name fails the run instead of being
; taken; one made before the swap is never the change's); while cleaning,
; "oldfile" and "oldfolder" for the earlier version's names.
;
; Exit statuses of the installer and the uninstaller:
;   0  done
;   1  cancelled by the user (NSIS)
;   2  aborted by NSIS itself (e.g. a damaged installer)
;   3  Orvanta is running (a window, or the lifetime mutex of the host)
;   4  the folder is refused: it holds files but no Orvanta installation, a
;      record this installer could not have written, or transaction folders
;      it did not leave
;   5  a file could not be written, moved or removed, or a file of the
;      user's has a name the new version ships: nothing changed, the earlier
;      files are back (or, after the commit, leftovers stay recorded for the
;      next run)
;   6  a newer version of Orvanta is installed
;   7  the uninstaller ran in place (_?=) and removed everything but itself:
;      the record now names only uninstall.exe; run it again normally, or
;      delete the folder
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true
ManifestDPIAwareness "PerMonitorV2,System"
ManifestSupportedOS all
; A file that cannot be written fails the run; it is never skipped.
AllowSkipFiles off

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include WordFunc.nsh
!include "${FILES}"

!define PRODUCT "Orvanta"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Orvanta"
; The host's top-level window: its class and title; and the mutex the host
; holds for its lifetime, also while it has no window.
!define HOST_WINDOW_CLASS "LATTICE_RUNNER_WIN32_WINDOW"
!define HOST_WINDOW_TITLE "orvanta"
!define HOST_MUTEX "Local\OrvantaHostRunning"
!define SYNCHRONIZE 0x00100000
!define MOVEFILE_REPLACE_EXISTING_WRITE_THROUGH 9
!define ERROR_ALREADY_EXISTS 183
!define FILE_ATTRIBUTE_REPARSE_POINT 0x400
!define GENERIC_WRITE 0x40000000
!define CREATE_NEW 1
!define FILE_ATTRIBUTE_NORMAL 0x80

!define EXIT_HOST_RUNNING 3
!define EXIT_FOLDER_REFUSED 4
!define EXIT_FILE_ERROR 5
!define EXIT_NEWER_INSTALLED 6
!define EXIT_RAN_IN_PLACE 7

!define RECORD "install-record.txt"
!define RECORD_NEXT "install-record.tmp"
!define RECORD_HEADER "Orvanta install record"
!define STAGING ".orvanta-new"
!define BACKUP ".orvanta-old"
!define CONFIG "nimbus-services-desktop.json"
!define UNINSTALLER "uninstall.exe"
; What a recorded name may hold ("\" first: a trailing one would read as an
; escape to some eyes), and its longest length. make_packages.py stops the
; build of a package with a file whose name does not fit.
!define NAME_CHARACTERS "\abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-."
!define NAME_MAX 200
; The most lines a record may have: far more than the product ships, few
; enough that the installer's passes over it stay short.
!define RECORD_LINES_MAX 4096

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
!ifdef SIGN
  ; %1 is makensis's own temporary file; a failure stops the build, which
  ; would otherwise go on with the uninstaller unsigned.
  !uninstfinalize '${SIGN} "%1"' = 0
!endif

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE DirectoryLeave
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; What the folder in $INSTDIR is: "new" (absent or empty), "record" (an
; installation with a record), "legacy" (an installation older than the
; record), "newer" (an installation of a newer version) or "refused".
Var FolderKind
; Read from the record (or, for "legacy", the uninstall entry).
Var InstalledVersion
Var RecordState
Var ConfigOwned
; 1 when the record file is there, valid or not; and which of its
; once-only lines were read.
Var RecordFound
Var VersionSeen
Var StateSeen
; 1 when the uninstaller runs in place (_?=) as the recorded uninstall.exe.
Var InPlace
; The file a move or removal failed on, for the message.
Var FailedFile
; Scratch of the record and file helpers.
Var Handle
Var Output
Var Line
Var Path
Var PrefixLength
Var Count
; Scratch of CheckName and IsRecorded, which run inside the loops above.
Var Valid
Var VIndex
Var VLength
Var VChar
Var VPrevious
Var VStart
Var VPart
Var Owned
Var OwnedName
Var Handle2
Var Line2

; Ends the run with an exit status; the message names what went wrong
; (shown only when interactive).
!macro Fail STATUS MESSAGE
  MessageBox MB_OK|MB_ICONSTOP "${MESSAGE}" /SD IDOK
  SetErrorLevel ${STATUS}
  Quit
!macroend

; Calls function NAME, or un.NAME inside the uninstaller.
!macro Call NAME
  !ifdef __UNINSTALL__
    Call un.${NAME}
  !else
    Call ${NAME}
  !endif
!macroend

; Runs BODY (a macro) once for every record line "KIND name" whose name is
; valid, with the name in $Path. (The record was checked whole when it was
; read; a line that is no longer valid was written since, by someone else,
; and is passed over.) BODY may ${ExitDo} to stop early.
!macro ForEachRecorded KIND BODY
  ClearErrors
  FileOpen $Handle "$INSTDIR\${RECORD}" r
  ${IfNot} ${Errors}
    ${Do}
      ClearErrors
      FileRead $Handle $Line
      ${If} ${Errors}
        ${ExitDo}
      ${EndIf}
      !insertmacro Call TrimLine
      StrLen $PrefixLength "${KIND} "
      StrCpy $Path $Line $PrefixLength
      ${If} $Path == "${KIND} "
        StrCpy $Path $Line "" $PrefixLength
        !insertmacro Call CheckName
        ${If} $Valid = 1
          !insertmacro ${BODY}
        ${EndIf}
      ${EndIf}
    ${Loop}
    FileClose $Handle
  ${EndIf}
!macroend

; The files of the program that the uninstall entry of an installer older
; than the record names: what that installer put down and removed.
!macro ForEachLegacyFile M
  !insertmacro ${M} "orvanta.exe"
  !insertmacro ${M} "lattice_windows.dll"
  !insertmacro ${M} "app_links_plugin.dll"
  !insertmacro ${M} "connectivity_plus_plugin.dll"
  !insertmacro ${M} "file_selector_windows_plugin.dll"
  !insertmacro ${M} "media_kit_libs_windows_audio_plugin.dll"
  !insertmacro ${M} "permission_handler_windows_plugin.dll"
  !insertmacro ${M} "share_plus_plugin.dll"
  !insertmacro ${M} "url_launcher_windows_plugin.dll"
  !insertmacro ${M} "data\app.so"
  !insertmacro ${M} "data\icudtl.dat"
  !insertmacro ${M} "${UNINSTALLER}"
!macroend
!macro ForEachLegacyFolder M
  !insertmacro ${M} "data\lattice_assets"
  !insertmacro ${M} "data"
!macroend

; Record lines, written to $Output: the names of this version as owned
; ("file", "folder") or, those the old installation does not own, as new
; ("newfile", "newfolder"); the old installation's as they were ($3 empty)
; or as old ($3 "old").
!macro WriteFileLine FILE
  !if "${FILE}" != "${CONFIG}"
    FileWrite $Output "file ${FILE}$\r$\n"
  !endif
!macroend
!macro WriteFolderLine FOLDER
  FileWrite $Output "folder ${FOLDER}$\r$\n"
!macroend
!macro WriteNewFileLine FILE
  !if "${FILE}" != "${CONFIG}"
    StrCpy $OwnedName "${FILE}"
    !insertmacro Call OwnedBefore
    ${If} $Owned = 0
      FileWrite $Output "newfile ${FILE}$\r$\n"
    ${EndIf}
  !endif
!macroend
!macro WriteNewFolderLine FOLDER
  StrCpy $OwnedName "${FOLDER}"
  StrCpy $Owned 0
  ${If} $2 == "record"
    StrCpy $R9 "folder"
    !insertmacro Call IsRecorded
  ${ElseIf} $2 == "legacy"
    !insertmacro ForEachLegacyFolder IsOwnedName
  ${EndIf}
  ${If} $Owned = 0
    FileWrite $Output "newfolder ${FOLDER}$\r$\n"
  ${EndIf}
!macroend
!macro CopyFileLine
  FileWrite $Output "$3file $Path$\r$\n"
!macroend
!macro CopyFolderLine
  FileWrite $Output "$3folder $Path$\r$\n"
!macroend
!macro LegacyFileLine FILE
  FileWrite $Output "$3file ${FILE}$\r$\n"
!macroend
!macro LegacyFolderLine FOLDER
  FileWrite $Output "$3folder ${FOLDER}$\r$\n"
!macroend
!macro IsOwnedName NAME
  ${IfThen} $OwnedName == "${NAME}" ${|} StrCpy $Owned 1 ${|}
!macroend
; Writes the record (see WriteRecord). Error flag on failure.
!macro WriteRecord VERSION STATE OLD OLD_AS NEW
  StrCpy $0 "${VERSION}"
  StrCpy $1 "${STATE}"
  StrCpy $2 "${OLD}"
  StrCpy $3 "${OLD_AS}"
  StrCpy $4 "${NEW}"
  !insertmacro Call WriteRecord
!macroend

; Steps of a change, one recorded name ($Path) each.
!macro MoveAside
  ; The uninstaller that runs in place cannot be moved; it goes last.
  ${If} $InPlace = 1
  ${AndIf} $Path == "${UNINSTALLER}"
  ${ElseIf} ${FileExists} "$INSTDIR\$Path"
    ClearErrors
    Rename "$INSTDIR\$Path" "$INSTDIR\${BACKUP}\$Path"
    ${If} ${Errors}
      StrCpy $FailedFile "$INSTDIR\$Path"
      ${ExitDo}
    ${EndIf}
  ${EndIf}
!macroend
!macro PutBack
  ${If} ${FileExists} "$INSTDIR\${BACKUP}\$Path"
    ClearErrors
    ${If} ${FileExists} "$INSTDIR\$Path"
      Delete "$INSTDIR\$Path"
    ${EndIf}
    Rename "$INSTDIR\${BACKUP}\$Path" "$INSTDIR\$Path"
    ${If} ${Errors}
      StrCpy $FailedFile "$INSTDIR\$Path"
    ${EndIf}
  ${EndIf}
!macroend
; A new name that is in the program folder and no longer in the staging
; folder was moved in by the change (the run refused to start while a file
; of that name was there).
!macro TakeBackNew
  ${IfNot} ${FileExists} "$INSTDIR\${STAGING}\$Path"
  ${AndIf} ${FileExists} "$INSTDIR\$Path"
    ClearErrors
    Delete "$INSTDIR\$Path"
    ${IfThen} ${Errors} ${|} StrCpy $FailedFile "$INSTDIR\$Path" ${|}
  ${EndIf}
!macroend
!macro DeleteLeftover
  ${If} ${FileExists} "$INSTDIR\${BACKUP}\$Path"
    ClearErrors
    Delete "$INSTDIR\${BACKUP}\$Path"
    ${IfThen} ${Errors} ${|} StrCpy $FailedFile "$INSTDIR\${BACKUP}\$Path" ${|}
  ${EndIf}
  ${If} ${FileExists} "$INSTDIR\${STAGING}\$Path"
    ClearErrors
    Delete "$INSTDIR\${STAGING}\$Path"
    ${IfThen} ${Errors} ${|} StrCpy $FailedFile "$INSTDIR\${STAGING}\$Path" ${|}
  ${EndIf}
!macroend
!macro CreateBackupFolder
  CreateDirectory "$INSTDIR\${BACKUP}\$Path"
!macroend
; Removes a folder that is there and empty, counting it in $Count. (RMDir
; without /r leaves a folder that holds anything.)
!macro RemoveEmptyFolder FOLDER
  ${If} ${FileExists} "${FOLDER}\*.*"
    RMDir "${FOLDER}"
    ${IfNot} ${FileExists} "${FOLDER}\*.*"
      IntOp $Count $Count + 1
    ${EndIf}
  ${EndIf}
!macroend
!macro RemoveEmptyFolders
  !insertmacro RemoveEmptyFolder "$INSTDIR\${BACKUP}\$Path"
  !insertmacro RemoveEmptyFolder "$INSTDIR\${STAGING}\$Path"
!macroend
!macro RemoveEmptyProgramFolder
  !insertmacro RemoveEmptyFolder "$INSTDIR\$Path"
!macroend
; An old folder the current version does not own goes once empty.
!macro RemoveEmptyOldFolder
  StrCpy $OwnedName $Path
  StrCpy $R9 "folder"
  !insertmacro Call IsRecorded
  ${If} $Owned = 0
    !insertmacro RemoveEmptyFolder "$INSTDIR\$Path"
  ${EndIf}
!macroend

; Inside CheckName: returns (invalid) when PATH is a link or junction.
!macro ReturnIfLink PATH
  Push "${PATH}"
  System::Call 'kernel32::GetFileAttributesW(w s) i .s'
  Pop $VPart
  ${If} $VPart <> -1
    IntOp $VPart $VPart & ${FILE_ATTRIBUTE_REPARSE_POINT}
    ${If} $VPart <> 0
      Return
    ${EndIf}
  ${EndIf}
!macroend
; Inside CheckName: returns (invalid) when $VPart, a name's part before its
; first ".", is a DOS device name, which Windows opens as the device in any
; folder.
!macro ReturnIfDevice
  StrLen $VChar $VPart
  ${If} $VChar = 3
    ${If} $VPart == "CON"
    ${OrIf} $VPart == "PRN"
    ${OrIf} $VPart == "AUX"
    ${OrIf} $VPart == "NUL"
      Return
    ${EndIf}
  ${ElseIf} $VChar = 4
    StrCpy $VChar $VPart 3
    ${If} $VChar == "COM"
    ${OrIf} $VChar == "LPT"
      StrCpy $VChar $VPart 1 3
      Push $VChar
      System::Call 'shlwapi::StrSpnW(w s, w "0123456789") i .s'
      Pop $VChar
      ${If} $VChar = 1
        Return
      ${EndIf}
    ${EndIf}
  ${EndIf}
!macroend

; What the installer and the uninstaller share.
!macro SharedFunctions UN
  Function ${UN}TrimLine
    ${Do}
      StrCpy $Path $Line 1 -1
      ${If} $Path == "$\r"
      ${OrIf} $Path == "$\n"
        StrCpy $Line $Line -1
      ${Else}
        ${ExitDo}
      ${EndIf}
    ${Loop}
  FunctionEnd

  ; $Valid = 1 when $Path is a name this installer could have recorded (see
  ; the top: no device name either) and no part of it is a link or junction
  ; in $INSTDIR or in the transaction folders (nor are those folders links),
  ; which would lead a move or a removal elsewhere. Names are tested and used
  ; literally: they hold no wildcard.
  Function ${UN}CheckName
    StrCpy $Valid 0
    StrLen $VLength $Path
    ${If} $VLength < 1
    ${OrIf} $VLength > ${NAME_MAX}
      Return
    ${EndIf}
    ${If} $Path == "${RECORD}"
    ${OrIf} $Path == "${RECORD_NEXT}"
    ${OrIf} $Path == "${CONFIG}"
      Return
    ${EndIf}
    ; Through the stack: the name is not yet known to be safe to put into
    ; the call's text.
    Push $Path
    System::Call 'shlwapi::StrSpnW(w s, w "${NAME_CHARACTERS}") i .s'
    Pop $VIndex
    ${If} $VIndex <> $VLength
      Return
    ${EndIf}
    !insertmacro ReturnIfLink "$INSTDIR\${BACKUP}"
    !insertmacro ReturnIfLink "$INSTDIR\${STAGING}"
    StrCpy $VPrevious "\"
    StrCpy $VIndex 0
    StrCpy $VStart 0
    ${Do}
      ${If} $VIndex < $VLength
        StrCpy $VChar $Path 1 $VIndex
      ${Else}
        StrCpy $VChar "\"
      ${EndIf}
      ${If} $VChar == "\"
        ; The end of a name: not empty, not ending in "."; no link.
        ${If} $VPrevious == "\"
        ${OrIf} $VPrevious == "."
          Return
        ${EndIf}
        IntOp $VChar $VIndex - $VStart
        StrCpy $VPart $Path $VChar $VStart
        Push $VPart
        System::Call 'shlwapi::StrCSpnW(w s, w ".") i .s'
        Pop $VChar
        StrCpy $VPart $VPart $VChar
        !insertmacro ReturnIfDevice
        StrCpy $VChar $Path $VIndex
        !insertmacro ReturnIfLink "$INSTDIR\$VChar"
        !insertmacro ReturnIfLink "$INSTDIR\${BACKUP}\$VChar"
        !insertmacro ReturnIfLink "$INSTDIR\${STAGING}\$VChar"
        StrCpy $VChar "\"
        IntOp $VStart $VIndex + 1
      ${ElseIf} $VChar == "."
      ${AndIf} $VPrevious == "\"
        ; A name starting with ".": ".", "..", the transaction folders.
        Return
      ${EndIf}
      ${If} $VIndex >= $VLength
        ${ExitDo}
      ${EndIf}
      StrCpy $VPrevious $VChar
      IntOp $VIndex $VIndex + 1
    ${Loop}
    StrCpy $Valid 1
  FunctionEnd

  ; $Owned = 1 when the record holds the line "$R9 $OwnedName".
  Function ${UN}IsRecorded
    StrCpy $Owned 0
    ClearErrors
    FileOpen $Handle2 "$INSTDIR\${RECORD}" r
    ${If} ${Errors}
      Return
    ${EndIf}
    ${Do}
      ClearErrors
      FileRead $Handle2 $Line2
      ${If} ${Errors}
        ${ExitDo}
      ${EndIf}
      ${Do}
        StrCpy $VChar $Line2 1 -1
        ${If} $VChar == "$\r"
        ${OrIf} $VChar == "$\n"
          StrCpy $Line2 $Line2 -1
        ${Else}
          ${ExitDo}
        ${EndIf}
      ${Loop}
      ${If} $Line2 == "$R9 $OwnedName"
        StrCpy $Owned 1
        ${ExitDo}
      ${EndIf}
    ${Loop}
    FileClose $Handle2
  FunctionEnd

  ; $Owned = 1 when file $OwnedName belongs to the installation being
  ; changed, as $2 says where that is written ("record", "legacy", "none").
  Function ${UN}OwnedBefore
    StrCpy $Owned 0
    ${If} $2 == "record"
      StrCpy $R9 "file"
      Call ${UN}IsRecorded
    ${ElseIf} $2 == "legacy"
      !insertmacro ForEachLegacyFile IsOwnedName
    ${EndIf}
  FunctionEnd

  ; Replacing the files of a running host would break it: refuse, and say so.
  Function ${UN}RefuseWhileHostRuns
    FindWindow $0 "${HOST_WINDOW_CLASS}" "${HOST_WINDOW_TITLE}"
    System::Call 'kernel32::OpenMutexW(i ${SYNCHRONIZE}, i 0, w "${HOST_MUTEX}") p .r1'
    ${If} $1 P<> 0
      System::Call 'kernel32::CloseHandle(p r1)'
    ${EndIf}
    ${If} $0 <> 0
    ${OrIf} $1 P<> 0
      !insertmacro Fail ${EXIT_HOST_RUNNING} "Orvanta is running. Close Orvanta, then try again."
    ${EndIf}
  FunctionEnd

  ; Reads and checks the record in $INSTDIR: $InstalledVersion, $RecordState
  ; and $ConfigOwned; $RecordFound = 1 when the file is there. The error
  ; flag is set when there is no record, or when any line of it is not one
  ; this installer writes (one too long to read whole comes without its line
  ; end).
  Function ${UN}ReadRecord
    StrCpy $InstalledVersion ""
    StrCpy $RecordState ""
    StrCpy $ConfigOwned 0
    StrCpy $RecordFound 0
    ClearErrors
    FileOpen $Handle "$INSTDIR\${RECORD}" r
    ; (Testing the error flag clears it.)
    ${If} ${Errors}
      SetErrors
      Return
    ${EndIf}
    StrCpy $RecordFound 1
    StrCpy $VersionSeen 0
    StrCpy $StateSeen 0
    StrCpy $Valid 0
    StrCpy $Count 0
    ${Do}
      ClearErrors
      FileRead $Handle $Line
      ${If} ${Errors}
        ${ExitDo}
      ${EndIf}
      StrCpy $Valid 0
      StrCpy $VChar $Line 1 -1
      ${If} $VChar == "$\n"
      ${OrIf} $VChar == "$\r"
        Call ${UN}TrimLine
        Call ${UN}CheckRecordLine
      ${EndIf}
      ${If} $Count >= ${RECORD_LINES_MAX}
        StrCpy $Valid 0
      ${EndIf}
      ${If} $Valid = 0
        ${ExitDo}
      ${EndIf}
      IntOp $Count $Count + 1
    ${Loop}
    FileClose $Handle
    ${If} $Valid = 0
    ${OrIf} $VersionSeen = 0
    ${OrIf} $StateSeen = 0
      StrCpy $InstalledVersion ""
      StrCpy $RecordState ""
      StrCpy $ConfigOwned 0
      SetErrors
      Return
    ${EndIf}
    ClearErrors
  FunctionEnd

  ; $Valid = 1 when $Line (line $Count, from 0) is one the record may hold;
  ; takes in the version, state and configuration lines.
  Function ${UN}CheckRecordLine
    StrCpy $Valid 0
    ${If} $Count = 0
      ${IfThen} $Line == "${RECORD_HEADER}" ${|} StrCpy $Valid 1 ${|}
      Return
    ${EndIf}
    StrCpy $Path $Line 8
    ${If} $Path == "version "
    ${AndIf} $VersionSeen = 0
      ; Empty for an installation that has none yet (a first install that
      ; failed or is under way).
      StrCpy $Path $Line "" 8
      StrLen $VLength $Path
      Push $Path
      System::Call 'shlwapi::StrSpnW(w s, w "0123456789.") i .s'
      Pop $VIndex
      ${If} $VLength <= 32
      ${AndIf} $VIndex = $VLength
        StrCpy $InstalledVersion $Path
        StrCpy $VersionSeen 1
        StrCpy $Valid 1
      ${EndIf}
      Return
    ${EndIf}
    StrCpy $Path $Line 6
    ${If} $Path == "state "
    ${AndIf} $StateSeen = 0
      StrCpy $Path $Line "" 6
      ${If} $Path S== "installed"
      ${OrIf} $Path S== "changing"
      ${OrIf} $Path S== "swapping"
      ${OrIf} $Path S== "cleaning"
        StrCpy $RecordState $Path
        StrCpy $StateSeen 1
        StrCpy $Valid 1
      ${EndIf}
      Return
    ${EndIf}
    ${If} $Line S== "config ${CONFIG}"
      StrCpy $ConfigOwned 1
      StrCpy $Valid 1
      Return
    ${EndIf}
    !insertmacro CheckNameLine "file"
    !insertmacro CheckNameLine "folder"
    !insertmacro CheckNameLine "newfile"
    !insertmacro CheckNameLine "newfolder"
    !insertmacro CheckNameLine "oldfile"
    !insertmacro CheckNameLine "oldfolder"
  FunctionEnd

  ; Writes the record anew, replacing the old one in one step: version $0,
  ; state $1; the file and folder lines of the current record when $2 is
  ; "record", of an installation older than the record when "legacy", none
  ; when "none", written as they are when $3 is empty and as old ones
  ; ("oldfile", "oldfolder") when $3 is "old"; this version's names when $4
  ; is "owned", those of them that $2 does not own as new ones when "new",
  ; only the uninstaller when "uninstaller", none when "none". Error flag on
  ; failure.
  Function ${UN}WriteRecord
    ; A new file, never one that is there: a link planted under this name
    ; would have the record written over its target. (Delete takes away a
    ; link itself, not what it points to.)
    Delete "$INSTDIR\${RECORD_NEXT}"
    Push "$INSTDIR\${RECORD_NEXT}"
    System::Call 'kernel32::CreateFileW(w s, i ${GENERIC_WRITE}, i 0, p 0, i ${CREATE_NEW}, \
        i ${FILE_ATTRIBUTE_NORMAL}, p 0) p .s'
    Pop $Output
    ClearErrors
    ${If} $Output P= -1
      SetErrors
      Return
    ${EndIf}
    FileWrite $Output "${RECORD_HEADER}$\r$\n"
    FileWrite $Output "version $0$\r$\n"
    FileWrite $Output "state $1$\r$\n"
    ${If} $ConfigOwned = 1
      FileWrite $Output "config ${CONFIG}$\r$\n"
    ${EndIf}
    ${If} $2 == "record"
      !insertmacro ForEachRecorded file CopyFileLine
      !insertmacro ForEachRecorded folder CopyFolderLine
    ${ElseIf} $2 == "legacy"
      !insertmacro ForEachLegacyFile LegacyFileLine
      !insertmacro ForEachLegacyFolder LegacyFolderLine
    ${EndIf}
    ${If} $4 == "owned"
      !insertmacro ORV_FOR_EACH_FILE WriteFileLine
      !insertmacro WriteFileLine "${UNINSTALLER}"
      !insertmacro ORV_FOR_EACH_FOLDER WriteFolderLine
    ${ElseIf} $4 == "new"
      !insertmacro ORV_FOR_EACH_FILE WriteNewFileLine
      !insertmacro WriteNewFileLine "${UNINSTALLER}"
      !insertmacro ORV_FOR_EACH_FOLDER WriteNewFolderLine
    ${ElseIf} $4 == "uninstaller"
      !insertmacro WriteFileLine "${UNINSTALLER}"
    ${EndIf}
    FileClose $Output
    ; (The first argument is popped first.)
    Push "$INSTDIR\${RECORD}"
    Push "$INSTDIR\${RECORD_NEXT}"
    System::Call 'kernel32::MoveFileExW(w s, w s, i ${MOVEFILE_REPLACE_EXISTING_WRITE_THROUGH}) i .r9'
    ${If} $9 = 0
      SetErrors
    ${EndIf}
  FunctionEnd

  ; Refuses a transaction folder $R9 that is there outside a change: it was
  ; not left by a run of this installation. One left empty (by a run cut
  ; short before it wrote its record) is taken away.
  Function ${UN}RefuseStaleFolder
    RMDir "$INSTDIR\$R9"
    ${If} ${FileExists} "$INSTDIR\$R9"
      !insertmacro Fail ${EXIT_FOLDER_REFUSED} "$INSTDIR\$R9 was not left by Orvanta. Move it out of $INSTDIR, then try again. Nothing was changed."
    ${EndIf}
  FunctionEnd

  ; Creates the transaction folder $R9 in $INSTDIR afresh (refused when it
  ; is there), so that all it will hold is this run's.
  Function ${UN}CreateFreshFolder
    Push "$INSTDIR\$R9"
    System::Call 'kernel32::CreateDirectoryW(w s, p 0) i .r9 ?e'
    Pop $R8
    ${If} $9 = 0
      ${If} $R8 = ${ERROR_ALREADY_EXISTS}
        !insertmacro Fail ${EXIT_FOLDER_REFUSED} "$INSTDIR\$R9 was not left by Orvanta. Move it out of $INSTDIR, then try again. Nothing was changed."
      ${EndIf}
      !insertmacro Fail ${EXIT_FILE_ERROR} "Could not create $INSTDIR\$R9."
    ${EndIf}
  FunctionEnd

  ; Moves every recorded file that is in the program folder into the backup
  ; folder. On failure $FailedFile names the file (and the caller puts the
  ; moved ones back).
  Function ${UN}MoveRecordedAside
    StrCpy $FailedFile ""
    !insertmacro ForEachRecorded folder CreateBackupFolder
    !insertmacro ForEachRecorded file MoveAside
  FunctionEnd

  ; Deletes the recorded files left in the backup and staging folders and
  ; removes those folders once empty. $FailedFile names a file that stayed.
  Function ${UN}DeleteLeftovers
    StrCpy $FailedFile ""
    !insertmacro ForEachRecorded file DeleteLeftover
    !insertmacro ForEachRecorded newfile DeleteLeftover
    !insertmacro ForEachRecorded oldfile DeleteLeftover
    ; Deepest first; once more while a pass removed something, as the
    ; recorded folders of two versions need not be in one order.
    ${Do}
      StrCpy $Count 0
      !insertmacro ForEachRecorded folder RemoveEmptyFolders
      !insertmacro ForEachRecorded newfolder RemoveEmptyFolders
      !insertmacro ForEachRecorded oldfolder RemoveEmptyFolders
    ${LoopUntil} $Count = 0
    RMDir "$INSTDIR\${BACKUP}"
    RMDir "$INSTDIR\${STAGING}"
  FunctionEnd

  ; Undoes a change that was not committed: the files this run moved aside
  ; go back, the new ones it moved in go, and the record names what the
  ; installation owned before. $FailedFile names a file that could not be
  ; put back or taken away; the record then stays "changing", for the next
  ; run.
  Function ${UN}Undo
    StrCpy $FailedFile ""
    !insertmacro ForEachRecorded file PutBack
    ; Before the swap, a file under a new name is not the change's (the
    ; user may have made it since a run was cut short).
    ${If} $FailedFile == ""
    ${AndIf} $RecordState == "swapping"
      !insertmacro ForEachRecorded newfile TakeBackNew
    ${EndIf}
    ${If} $FailedFile != ""
      Return
    ${EndIf}
    Call ${UN}DeleteLeftovers
    ${Do}
      StrCpy $Count 0
      !insertmacro ForEachRecorded newfolder RemoveEmptyProgramFolder
    ${LoopUntil} $Count = 0
    !insertmacro WriteRecord $InstalledVersion "installed" "record" "" "none"
    ${If} ${Errors}
      StrCpy $FailedFile "$INSTDIR\${RECORD}"
      Return
    ${EndIf}
    StrCpy $RecordState "installed"
  FunctionEnd

  ; Finishes or undoes what a run that was cut short left: before the commit
  ; the earlier files go back, after it the leftovers go.
  Function ${UN}Recover
    ${If} $RecordState == "changing"
    ${OrIf} $RecordState == "swapping"
      Call ${UN}Undo
      ${If} $FailedFile != ""
        !insertmacro Fail ${EXIT_FILE_ERROR} "An earlier run was cut short, and $FailedFile could not be put back. Close the program that uses it, then try again."
      ${EndIf}
    ${ElseIf} $RecordState == "cleaning"
      Call ${UN}DeleteLeftovers
      ${If} $FailedFile != ""
        !insertmacro Fail ${EXIT_FILE_ERROR} "An earlier run left $FailedFile, which could not be removed. Close the program that uses it, then try again."
      ${EndIf}
      Call ${UN}RemoveOldFolders
      !insertmacro WriteRecord $InstalledVersion "installed" "record" "" "none"
      ${If} ${Errors}
        !insertmacro Fail ${EXIT_FILE_ERROR} "Could not write $INSTDIR\${RECORD}."
      ${EndIf}
      StrCpy $RecordState "installed"
    ${EndIf}
  FunctionEnd

  ; After the commit: folders only the earlier version had go once empty.
  Function ${UN}RemoveOldFolders
    ${Do}
      StrCpy $Count 0
      !insertmacro ForEachRecorded oldfolder RemoveEmptyOldFolder
    ${LoopUntil} $Count = 0
  FunctionEnd

  ; $R0 = 1 when files $R1 and $R2 hold the same bytes.
  Function ${UN}SameBytes
    StrCpy $R0 0
    ClearErrors
    FileOpen $R3 $R1 r
    ${If} ${Errors}
      Return
    ${EndIf}
    FileOpen $R4 $R2 r
    ${If} ${Errors}
      FileClose $R3
      Return
    ${EndIf}
    FileSeek $R3 0 END $R5
    FileSeek $R4 0 END $R6
    ${If} $R5 = $R6
      FileSeek $R3 0 SET
      FileSeek $R4 0 SET
      StrCpy $R0 1
      ${Do}
        ClearErrors
        FileReadByte $R3 $R5
        ${If} ${Errors}
          ${ExitDo}
        ${EndIf}
        FileReadByte $R4 $R6
        ${If} $R5 <> $R6
          StrCpy $R0 0
          ${ExitDo}
        ${EndIf}
      ${Loop}
    ${EndIf}
    FileClose $R3
    FileClose $R4
  FunctionEnd

  ; The example configuration file, unpacked for comparing.
  Function ${UN}UnpackExample
    InitPluginsDir
    SetOverwrite on
    File "/oname=$PLUGINSDIR\${CONFIG}" "${STAGE}\${CONFIG}"
  FunctionEnd
!macroend
; Inside CheckRecordLine: a "KIND name" line with a valid name.
!macro CheckNameLine KIND
  StrLen $PrefixLength "${KIND} "
  StrCpy $Path $Line $PrefixLength
  ${If} $Path S== "${KIND} "
    StrCpy $Path $Line "" $PrefixLength
    !insertmacro Call CheckName
    Return
  ${EndIf}
!macroend
!insertmacro SharedFunctions ""
!insertmacro SharedFunctions "un."

; Classifies the folder in $INSTDIR (see FolderKind) and reads its record.
Function CheckFolder
  StrCpy $FolderKind "refused"
  StrCpy $InstalledVersion ""
  StrCpy $RecordState ""
  StrCpy $ConfigOwned 0
  ${If} ${FileExists} "$INSTDIR\*.*"
    Call ReadRecord
    ${IfNot} ${Errors}
      StrCpy $FolderKind "record"
    ${ElseIf} $RecordFound = 1
      ; A record this installer could not have written.
      StrCpy $FolderKind "refused"
    ${Else}
      ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
      ${If} $0 == $INSTDIR
      ${AndIf} ${FileExists} "$INSTDIR\${UNINSTALLER}"
      ${AndIf} ${FileExists} "$INSTDIR\orvanta.exe"
        StrCpy $FolderKind "legacy"
        ReadRegStr $InstalledVersion HKCU "${UNINSTALL_KEY}" "DisplayVersion"
      ${Else}
        ; Empty, but for what a first install cut short before its record
        ; was in place leaves: that record, and empty transaction folders.
        StrCpy $FolderKind "new"
        FindFirst $0 $1 "$INSTDIR\*"
        ${DoWhile} $1 != ""
          ${If} $1 != "."
          ${AndIf} $1 != ".."
            StrCpy $Count 0
            ${If} $1 == "${RECORD_NEXT}"
              StrCpy $Line ""
              FileOpen $Handle "$INSTDIR\${RECORD_NEXT}" r
              FileRead $Handle $Line
              FileClose $Handle
              Call TrimLine
              ${If} $Line == "${RECORD_HEADER}"
              ${OrIf} $Line == ""
                StrCpy $Count 1
              ${EndIf}
            ${ElseIf} $1 == "${STAGING}"
            ${OrIf} $1 == "${BACKUP}"
              ${DirState} "$INSTDIR\$1" $Line
              ${IfThen} $Line = 0 ${|} StrCpy $Count 1 ${|}
            ${EndIf}
            ${If} $Count = 0
              StrCpy $FolderKind "refused"
              ${ExitDo}
            ${EndIf}
          ${EndIf}
          FindNext $0 $1
        ${Loop}
        FindClose $0
      ${EndIf}
    ${EndIf}
  ${ElseIfNot} ${FileExists} "$INSTDIR"
    StrCpy $FolderKind "new"
  ${EndIf}
  ${If} $InstalledVersion != ""
    ${VersionCompare} $InstalledVersion "${VERSION}" $0
    ${If} $0 = 1
      StrCpy $FolderKind "newer"
    ${EndIf}
  ${EndIf}
FunctionEnd

!define REFUSED_MESSAGE "$INSTDIR holds files that are not an Orvanta installation, or an install record that Orvanta's Setup did not write. Choose an empty folder, a new one, or the folder of an earlier Orvanta installation."
!define NEWER_MESSAGE "A newer version of Orvanta is installed. Uninstall it first to install version ${VERSION}."

; The installed version, wherever the uninstall entry says it is, must not be
; newer than this one.
Function RefuseOverNewer
  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "DisplayVersion"
  ${If} $0 != ""
    ${VersionCompare} $0 "${VERSION}" $1
    ${If} $1 = 1
      !insertmacro Fail ${EXIT_NEWER_INSTALLED} "${NEWER_MESSAGE}"
    ${EndIf}
  ${EndIf}
FunctionEnd

; Refuses the folder, or an installation of a newer version in it.
Function RefuseFolder
  Call CheckFolder
  ${If} $FolderKind == "refused"
    !insertmacro Fail ${EXIT_FOLDER_REFUSED} "${REFUSED_MESSAGE}"
  ${ElseIf} $FolderKind == "newer"
    !insertmacro Fail ${EXIT_NEWER_INSTALLED} "${NEWER_MESSAGE}"
  ${EndIf}
FunctionEnd

Function .onInit
  SetShellVarContext current
  StrCpy $InPlace 0
  Call RefuseWhileHostRuns
  Call RefuseOverNewer
  ; The directory page checks the folder the user picks.
  ${If} ${Silent}
    Call RefuseFolder
  ${EndIf}
FunctionEnd

; Interactively, a refused folder sends the user back to pick another.
Function DirectoryLeave
  Call CheckFolder
  ${If} $FolderKind == "refused"
    MessageBox MB_OK|MB_ICONEXCLAMATION "${REFUSED_MESSAGE}"
    Abort
  ${ElseIf} $FolderKind == "newer"
    MessageBox MB_OK|MB_ICONEXCLAMATION "${NEWER_MESSAGE}"
    Abort
  ${EndIf}
FunctionEnd

; A file of this version whose name the installation does not own, but
; which is there, is the user's: it is never taken (moved aside, replaced,
; later removed). The run fails before it changes anything.
!macro RefuseUsersFile FILE
  !if "${FILE}" != "${CONFIG}"
    StrCpy $OwnedName "${FILE}"
    Call OwnedBefore
    ${If} $Owned = 0
    ${AndIf} ${FileExists} "$INSTDIR\${FILE}"
      !insertmacro Fail ${EXIT_FILE_ERROR} "$INSTDIR\${FILE} is not Orvanta's, and version ${VERSION} installs a file of that name. Move it out of $INSTDIR, then run Setup again. Nothing was changed."
    ${EndIf}
  !endif
!macroend

; A folder of this version that is a link or junction would lead the new
; files elsewhere.
!macro RefuseLinkedFolder FOLDER
  StrCpy $Path "${FOLDER}"
  Call CheckName
  ${If} $Valid = 0
    !insertmacro Fail ${EXIT_FOLDER_REFUSED} "$INSTDIR\${FOLDER} is a link to another folder. Setup installs only into real folders. Nothing was changed."
  ${EndIf}
!macroend

; Unpacking one file or folder into the staging folder.
!macro Unpack FILE
  !if "${FILE}" != "${CONFIG}"
    ClearErrors
    File "/oname=$INSTDIR\${STAGING}\${FILE}" "${STAGE}\${FILE}"
    ${If} ${Errors}
      StrCpy $FailedFile "$INSTDIR\${STAGING}\${FILE}"
      Goto unpack_failed
    ${EndIf}
  !endif
!macroend
!macro CreateStagingFolder FOLDER
  CreateDirectory "$INSTDIR\${STAGING}\${FOLDER}"
  CreateDirectory "$INSTDIR\${FOLDER}"
!macroend
; Moving one new file from the staging folder into the program folder; a
; file in the way is not ours (ours were moved aside), so it stays and the
; run fails.
!macro MoveIn FILE
  !if "${FILE}" != "${CONFIG}"
    ClearErrors
    Rename "$INSTDIR\${STAGING}\${FILE}" "$INSTDIR\${FILE}"
    ${If} ${Errors}
      StrCpy $FailedFile "$INSTDIR\${FILE}"
      Goto move_in_failed
    ${EndIf}
  !endif
!macroend

; Undoes a change that has not been committed and ends the run.
Function RollBack
  Push $FailedFile
  Call Undo
  Pop $FailedFile
  !insertmacro Fail ${EXIT_FILE_ERROR} "Setup could not put $FailedFile in place: another program may be using it. Close that program, then run Setup again. The installed version was left as it was."
FunctionEnd

Section "Orvanta"
  SetShellVarContext current
  SetOverwrite try
  ; Again, now that the user may have started it or picked the folder.
  Call RefuseWhileHostRuns
  Call RefuseFolder
  ClearErrors
  CreateDirectory "$INSTDIR"
  ${If} ${Errors}
    !insertmacro Fail ${EXIT_FILE_ERROR} "Could not create $INSTDIR."
  ${EndIf}
  Call Recover
  Call UnpackExample
  ; The configuration file is ours when we write it now, when the record
  ; says so, or, for an installation older than the record, when it is
  ; still the example.
  ${IfNot} ${FileExists} "$INSTDIR\${CONFIG}"
    StrCpy $ConfigOwned 1
  ${ElseIf} $FolderKind == "legacy"
    StrCpy $R1 "$INSTDIR\${CONFIG}"
    StrCpy $R2 "$PLUGINSDIR\${CONFIG}"
    Call SameBytes
    StrCpy $ConfigOwned $R0
  ${EndIf}

  ${If} $FolderKind == "new"
    StrCpy $FolderKind "none"
  ${EndIf}
  StrCpy $2 $FolderKind
  !insertmacro ORV_FOR_EACH_FILE RefuseUsersFile
  !insertmacro RefuseUsersFile "${UNINSTALLER}"
  !insertmacro ORV_FOR_EACH_FOLDER RefuseLinkedFolder
  StrCpy $R9 "${STAGING}"
  Call RefuseStaleFolder
  StrCpy $R9 "${BACKUP}"
  Call RefuseStaleFolder
  Call CreateFreshFolder
  StrCpy $R9 "${STAGING}"
  Call CreateFreshFolder

  ; Recorded before anything is written: what this run may leave behind.
  !insertmacro WriteRecord $InstalledVersion "changing" $FolderKind "" "new"
  ${If} ${Errors}
    !insertmacro Fail ${EXIT_FILE_ERROR} "Could not write $INSTDIR\${RECORD}."
  ${EndIf}
  StrCpy $RecordState "changing"

  ; The new files, beside the old ones.
  StrCpy $FailedFile ""
  !insertmacro ORV_FOR_EACH_FOLDER CreateStagingFolder
  !insertmacro ORV_FOR_EACH_FILE Unpack
  Goto unpacked
  unpack_failed:
    Call RollBack
  unpacked:
  ClearErrors
  WriteUninstaller "$INSTDIR\${STAGING}\${UNINSTALLER}"
  ${If} ${Errors}
    StrCpy $FailedFile "$INSTDIR\${STAGING}\${UNINSTALLER}"
    Call RollBack
  ${EndIf}

  ; The swap: from here on, new files may be in the program folder.
  !insertmacro WriteRecord $InstalledVersion "swapping" $FolderKind "" "new"
  ${If} ${Errors}
    StrCpy $FailedFile "$INSTDIR\${RECORD}"
    Call RollBack
  ${EndIf}
  StrCpy $RecordState "swapping"
  Call MoveRecordedAside
  ${If} $FailedFile != ""
    Call RollBack
  ${EndIf}
  !insertmacro ORV_FOR_EACH_FILE MoveIn
  !insertmacro MoveIn "${UNINSTALLER}"
  Goto moved_in
  move_in_failed:
    Call RollBack
  moved_in:
  ${If} $ConfigOwned = 1
  ${AndIfNot} ${FileExists} "$INSTDIR\${CONFIG}"
    ClearErrors
    File "/oname=$INSTDIR\${CONFIG}" "${STAGE}\${CONFIG}"
    ${If} ${Errors}
      StrCpy $FailedFile "$INSTDIR\${CONFIG}"
      Call RollBack
    ${EndIf}
  ${EndIf}

  ; The commit.
  !insertmacro WriteRecord "${VERSION}" "cleaning" "record" "old" "owned"
  ${If} ${Errors}
    StrCpy $FailedFile "$INSTDIR\${RECORD}"
    Call RollBack
  ${EndIf}
  Call DeleteLeftovers
  ${If} $FailedFile == ""
    Call RemoveOldFolders
    !insertmacro WriteRecord "${VERSION}" "installed" "record" "" "none"
  ${EndIf}
  ; Otherwise what stayed stays recorded, for the next run to remove.

  ; The host finds data\ next to itself; the shortcut starts it in the
  ; program folder all the same.
  SetOutPath "$INSTDIR"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\orvanta.exe" "" "$INSTDIR\orvanta.exe" 0
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  ; Icon resource 101 of the program.
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\orvanta.exe,-101"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

Function un.onInit
  SetShellVarContext current
  Call un.RefuseWhileHostRuns
FunctionEnd

Section "Uninstall"
  SetShellVarContext current
  Call un.RefuseWhileHostRuns
  Call un.ReadRecord
  ${If} ${Errors}
    !insertmacro Fail ${EXIT_FOLDER_REFUSED} "$INSTDIR holds no Orvanta installation record that Orvanta's Setup wrote; nothing was removed."
  ${EndIf}
  Call un.Recover
  ; Run in place (uninstall.exe _?=DIR, as scripts do to wait for it),
  ; Windows keeps this very file: it cannot be moved or removed.
  ; (Compared in their short forms, so that two spellings of one path match.)
  StrCpy $InPlace 0
  GetFullPathName /SHORT $R0 "$EXEPATH"
  GetFullPathName /SHORT $R1 "$INSTDIR\${UNINSTALLER}"
  ${If} $R0 != ""
  ${AndIf} $R0 == $R1
    StrCpy $InPlace 1
  ${EndIf}
  StrCpy $R9 "${STAGING}"
  Call un.RefuseStaleFolder
  StrCpy $R9 "${BACKUP}"
  Call un.RefuseStaleFolder
  Call un.CreateFreshFolder

  ; Everything recorded moves aside first, so that a file in use leaves the
  ; installation whole.
  !insertmacro WriteRecord $InstalledVersion "changing" "record" "" "none"
  ${If} ${Errors}
    !insertmacro Fail ${EXIT_FILE_ERROR} "Could not write $INSTDIR\${RECORD}."
  ${EndIf}
  Call un.MoveRecordedAside
  ${If} $FailedFile != ""
    Push $FailedFile
    Call un.Undo
    Pop $FailedFile
    !insertmacro Fail ${EXIT_FILE_ERROR} "Could not remove $FailedFile. Close the program that uses it, then try again. Nothing was removed."
  ${EndIf}
  !insertmacro WriteRecord $InstalledVersion "cleaning" "record" "" "none"

  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  ; The entry goes only when it names this installation (in any spelling).
  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  GetFullPathName /SHORT $R0 $0
  GetFullPathName /SHORT $R1 $INSTDIR
  ${If} $R0 != ""
  ${AndIf} $R0 == $R1
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ${EndIf}

  ${If} $ConfigOwned = 1
    Call un.UnpackExample
    StrCpy $R1 "$INSTDIR\${CONFIG}"
    StrCpy $R2 "$PLUGINSDIR\${CONFIG}"
    Call un.SameBytes
    ${If} $R0 = 1
      Delete "$INSTDIR\${CONFIG}"
    ${EndIf}
  ${EndIf}
  Call un.DeleteLeftovers
  ${If} $FailedFile != ""
    !insertmacro Fail ${EXIT_FILE_ERROR} "Could not remove $FailedFile; it stays listed in $INSTDIR\${RECORD}."
  ${EndIf}
  ${Do}
    StrCpy $Count 0
    !insertmacro ForEachRecorded folder RemoveEmptyProgramFolder
  ${LoopUntil} $Count = 0
  ${If} $InPlace = 1
    ; What is left is an installation of the uninstaller alone, which a
    ; normal run of it (or the installer) takes over.
    !insertmacro WriteRecord $InstalledVersion "installed" "none" "" "uninstaller"
    !insertmacro Fail ${EXIT_RAN_IN_PLACE} "Orvanta was removed, but for $INSTDIR\${UNINSTALLER}, which was running. Delete it, or run it again."
  ${EndIf}
  Delete "$INSTDIR\${RECORD}"
  Delete "$INSTDIR\${RECORD_NEXT}"
  ; Only when empty: the folder may hold files of the user's.
  RMDir "$INSTDIR"
SectionEnd
