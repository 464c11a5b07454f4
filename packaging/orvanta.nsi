; The Orvanta installer: per user, no administrator rights, by default into
; %LOCALAPPDATA%\Programs\Orvanta, with a Start-menu shortcut and an entry in
; the user's list of installed programs. makensis gets:
;   -DVERSION=x.y.z   the product version
;   -DSTAGE=dir       the bundle folder as it ships (orvanta.exe, DLLs, data\)
;   -DFILES=file.nsh  the staged files and folders (make_packages.py writes it)
;   -DICON=file.ico   the program's icon
;   -DOUTFILE=file    the installer to write
;   -DSIGN=command    optional: run as `command "file"` on the installer and on
;                     the uninstaller it carries, to sign them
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
; Installing, repairing and upgrading are one transaction: the new files are
; unpacked into .orvanta-new inside the program folder, the recorded files
; are moved aside into .orvanta-old, the new ones moved in, and the record
; rewritten; only then are the old files deleted. The record's state says how
; far a run came ("changing": not yet committed, "cleaning": committed), so a
; run that fails puts the earlier files back, and a run that was cut short
; (killed, power lost) is undone or finished by the next installer or
; uninstaller. The configuration file is never replaced; the uninstaller
; removes it only when the installer wrote it and it is still, byte for byte,
; the example the installer carries.
;
; Exit statuses of the installer and the uninstaller:
;   0  done
;   1  cancelled by the user (NSIS)
;   2  aborted by NSIS itself (e.g. a damaged installer)
;   3  Orvanta is running (a window, or the lifetime mutex of the host)
;   4  the folder is refused: it holds files but no Orvanta installation
;   5  a file could not be written, moved or removed: nothing changed, the
;      earlier files are back (or, after the commit, leftovers stay recorded
;      for the next run)
;   6  a newer version of Orvanta is installed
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

!define EXIT_HOST_RUNNING 3
!define EXIT_FOLDER_REFUSED 4
!define EXIT_FILE_ERROR 5
!define EXIT_NEWER_INSTALLED 6

!define RECORD "install-record.txt"
!define RECORD_NEXT "install-record.tmp"
!define RECORD_HEADER "Orvanta install record"
!define STAGING ".orvanta-new"
!define BACKUP ".orvanta-old"
!define CONFIG "nimbus-services-desktop.json"
!define UNINSTALLER "uninstall.exe"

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
  !finalize '${SIGN} "%1"'
  !uninstfinalize '${SIGN} "%1"'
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
; The file a move or removal failed on, for the message.
Var FailedFile
; Scratch of the record and file helpers.
Var Handle
Var Output
Var Line
Var Path
Var PrefixLength
Var Count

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

; Runs BODY (a macro) once for every record line "KIND path", with the path
; in $Path. BODY may ${ExitDo} to stop early.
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
        !insertmacro ${BODY}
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

; Record lines, written to $Output.
!macro WriteFileLine FILE
  !if "${FILE}" != "${CONFIG}"
    FileWrite $Output "file ${FILE}$\r$\n"
  !endif
!macroend
!macro WriteFolderLine FOLDER
  FileWrite $Output "folder ${FOLDER}$\r$\n"
!macroend
; Writes the record: version, state, old lines ("record", "legacy" or
; "none"), this version's lines (1 or 0). Error flag on failure.
!macro WriteRecord VERSION STATE OLD NEW
  StrCpy $0 "${VERSION}"
  StrCpy $1 "${STATE}"
  StrCpy $2 "${OLD}"
  StrCpy $3 "${NEW}"
  !insertmacro Call WriteRecord
!macroend
!macro CopyRecordedLine
  FileWrite $Output "$Line$\r$\n"
!macroend

; Steps of a change, one recorded file ($Path) each.
!macro MoveAside
  ${If} ${FileExists} "$INSTDIR\$Path"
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
!macro IsCurrentFolder FOLDER
  ${IfThen} $Path == "${FOLDER}" ${|} StrCpy $Count 1 ${|}
!macroend
!macro RemoveEmptyOldFolder
  StrCpy $Count 0
  !insertmacro ORV_FOR_EACH_FOLDER IsCurrentFolder
  ${If} $Count = 0
    RMDir "$INSTDIR\$Path"
  ${EndIf}
!macroend
!macro RemoveEmptyProgramFolder
  !insertmacro RemoveEmptyFolder "$INSTDIR\$Path"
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

  ; Reads the record in $INSTDIR: $InstalledVersion, $RecordState and
  ; $ConfigOwned; the error flag is set when there is no valid record.
  Function ${UN}ReadRecord
    StrCpy $InstalledVersion ""
    StrCpy $RecordState ""
    StrCpy $ConfigOwned 0
    ClearErrors
    FileOpen $Handle "$INSTDIR\${RECORD}" r
    ; (Testing the error flag clears it.)
    ${If} ${Errors}
      SetErrors
      Return
    ${EndIf}
    FileRead $Handle $Line
    Call ${UN}TrimLine
    ${If} $Line != "${RECORD_HEADER}"
      FileClose $Handle
      SetErrors
      Return
    ${EndIf}
    ${Do}
      ClearErrors
      FileRead $Handle $Line
      ${If} ${Errors}
        ${ExitDo}
      ${EndIf}
      Call ${UN}TrimLine
      StrCpy $Path $Line 8
      ${If} $Path == "version "
        StrCpy $InstalledVersion $Line "" 8
      ${EndIf}
      StrCpy $Path $Line 6
      ${If} $Path == "state "
        StrCpy $RecordState $Line "" 6
      ${EndIf}
      ${If} $Line == "config ${CONFIG}"
        StrCpy $ConfigOwned 1
      ${EndIf}
    ${Loop}
    FileClose $Handle
    ClearErrors
  FunctionEnd

  ; Writes the record anew, replacing the old one in one step: version $0,
  ; state $1; the file and folder lines of the current record when $2 is
  ; "record", of an installation older than the record when "legacy"; this
  ; version's when $3 is 1. Error flag on failure.
  Function ${UN}WriteRecord
    ClearErrors
    FileOpen $Output "$INSTDIR\${RECORD_NEXT}" w
    ${If} ${Errors}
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
      !insertmacro ForEachRecorded file CopyRecordedLine
      !insertmacro ForEachRecorded folder CopyRecordedLine
    ${ElseIf} $2 == "legacy"
      !insertmacro ForEachLegacyFile WriteFileLine
      !insertmacro ForEachLegacyFolder WriteFolderLine
    ${EndIf}
    ${If} $3 = 1
      !insertmacro ORV_FOR_EACH_FILE WriteFileLine
      !insertmacro WriteFileLine "${UNINSTALLER}"
      !insertmacro ORV_FOR_EACH_FOLDER WriteFolderLine
    ${EndIf}
    FileClose $Output
    System::Call 'kernel32::MoveFileExW(w "$INSTDIR\${RECORD_NEXT}", w "$INSTDIR\${RECORD}", \
        i ${MOVEFILE_REPLACE_EXISTING_WRITE_THROUGH}) i .r9'
    ${If} $9 = 0
      SetErrors
    ${EndIf}
  FunctionEnd

  ; Moves every recorded file that is in the program folder into the backup
  ; folder. On failure $FailedFile names the file (and the caller puts the
  ; moved ones back).
  Function ${UN}MoveRecordedAside
    StrCpy $FailedFile ""
    CreateDirectory "$INSTDIR\${BACKUP}"
    !insertmacro ForEachRecorded folder CreateBackupFolder
    !insertmacro ForEachRecorded file MoveAside
  FunctionEnd

  ; Puts back every file in the backup folder, over what stands in its
  ; place. $FailedFile names a file that could not be put back.
  Function ${UN}PutBackRecorded
    StrCpy $FailedFile ""
    !insertmacro ForEachRecorded file PutBack
  FunctionEnd

  ; Deletes the recorded files left in the backup and staging folders and
  ; removes those folders once empty. $FailedFile names a file that stayed.
  Function ${UN}DeleteLeftovers
    StrCpy $FailedFile ""
    !insertmacro ForEachRecorded file DeleteLeftover
    ; Deepest first; once more while a pass removed something, as the
    ; recorded folders of two versions need not be in one order.
    ${Do}
      StrCpy $Count 0
      !insertmacro ForEachRecorded folder RemoveEmptyFolders
    ${LoopUntil} $Count = 0
    RMDir "$INSTDIR\${BACKUP}"
    RMDir "$INSTDIR\${STAGING}"
  FunctionEnd

  ; Finishes or undoes what a run that was cut short left: before the commit
  ; the earlier files go back, after it the leftovers go.
  Function ${UN}Recover
    ${If} $RecordState == "changing"
      Call ${UN}PutBackRecorded
      ${If} $FailedFile != ""
        !insertmacro Fail ${EXIT_FILE_ERROR} "An earlier run was cut short, and $FailedFile could not be put back. Close the program that uses it, then try again."
      ${EndIf}
      Call ${UN}DeleteLeftovers
      !insertmacro WriteRecord $InstalledVersion "installed" "record" 0
      ${If} ${Errors}
        !insertmacro Fail ${EXIT_FILE_ERROR} "Could not write $INSTDIR\${RECORD}."
      ${EndIf}
      StrCpy $RecordState "installed"
    ${ElseIf} $RecordState == "cleaning"
      ; What stays is still recorded; a move over it fails and says so.
      Call ${UN}DeleteLeftovers
    ${EndIf}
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
    ${Else}
      ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
      ${If} $0 == $INSTDIR
      ${AndIf} ${FileExists} "$INSTDIR\${UNINSTALLER}"
      ${AndIf} ${FileExists} "$INSTDIR\orvanta.exe"
        StrCpy $FolderKind "legacy"
        ReadRegStr $InstalledVersion HKCU "${UNINSTALL_KEY}" "DisplayVersion"
      ${Else}
        ; Empty, but for the first record of a run that was cut short
        ; before it could put it in place.
        StrCpy $FolderKind "new"
        FindFirst $0 $1 "$INSTDIR\*"
        ${DoWhile} $1 != ""
          ${If} $1 != "."
          ${AndIf} $1 != ".."
            StrCpy $Line ""
            ${If} $1 == "${RECORD_NEXT}"
              FileOpen $Handle "$INSTDIR\${RECORD_NEXT}" r
              FileRead $Handle $Line
              FileClose $Handle
              Call TrimLine
            ${EndIf}
            ${If} $Line != "${RECORD_HEADER}"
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

!define REFUSED_MESSAGE "$INSTDIR holds files that are not an Orvanta installation. Choose an empty folder, a new one, or the folder of an earlier Orvanta installation."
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
  Call PutBackRecorded
  ; A file that could not go back stays in the backup folder, and the
  ; record stays "changing": the next run puts it back.
  ${If} $FailedFile == ""
    Call DeleteLeftovers
    !insertmacro WriteRecord $InstalledVersion "installed" "record" 0
  ${EndIf}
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

  ; Recorded before anything is written: what this run may leave behind.
  ${If} $FolderKind == "new"
    StrCpy $FolderKind "none"
  ${EndIf}
  !insertmacro WriteRecord $InstalledVersion "changing" $FolderKind 1
  ${If} ${Errors}
    !insertmacro Fail ${EXIT_FILE_ERROR} "Could not write $INSTDIR\${RECORD}."
  ${EndIf}

  ; The new files, beside the old ones.
  StrCpy $FailedFile ""
  CreateDirectory "$INSTDIR\${STAGING}"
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

  ; The swap.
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
  !insertmacro WriteRecord "${VERSION}" "cleaning" "record" 0
  ${If} ${Errors}
    StrCpy $FailedFile "$INSTDIR\${RECORD}"
    Call RollBack
  ${EndIf}
  Call DeleteLeftovers
  ${If} $FailedFile == ""
    ; Folders only an earlier version had go once empty.
    !insertmacro ForEachRecorded folder RemoveEmptyOldFolder
    !insertmacro WriteRecord "${VERSION}" "installed" "none" 1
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
    !insertmacro Fail ${EXIT_FOLDER_REFUSED} "$INSTDIR holds no Orvanta installation record; nothing was removed."
  ${EndIf}
  Call un.Recover

  ; Everything recorded moves aside first, so that a file in use leaves the
  ; installation whole.
  !insertmacro WriteRecord $InstalledVersion "changing" "record" 0
  ${If} ${Errors}
    !insertmacro Fail ${EXIT_FILE_ERROR} "Could not write $INSTDIR\${RECORD}."
  ${EndIf}
  Call un.MoveRecordedAside
  ${If} $FailedFile != ""
    Push $FailedFile
    Call un.PutBackRecorded
    ${If} $FailedFile == ""
      Call un.DeleteLeftovers
      !insertmacro WriteRecord $InstalledVersion "installed" "record" 0
    ${EndIf}
    Pop $FailedFile
    !insertmacro Fail ${EXIT_FILE_ERROR} "Could not remove $FailedFile. Close the program that uses it, then try again. Nothing was removed."
  ${EndIf}
  !insertmacro WriteRecord $InstalledVersion "cleaning" "record" 0

  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  ; The entry goes only when it names this installation.
  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 == $INSTDIR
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
  Delete "$INSTDIR\${RECORD}"
  Delete "$INSTDIR\${RECORD_NEXT}"
  ; Only when empty: the folder may hold files of the user's.
  RMDir "$INSTDIR"
SectionEnd
