; Per-user installer of Tarnwell, built by scripts/package.sh:
;   makensis -DARCH=i686|x86_64 -DVERSION=5.2b -DVERSION4=5.2.0.2 -DSTAGE=<folder> \
;            -DOUTFILE=<setup.exe> packaging/tarnwell.nsi
; STAGE holds tarnwell.exe, tarnwellctl.exe, tarnwell-settings.exe, README.md and LICENSE of
; one architecture.
;
; Tarnwell writes its settings file gZpo.dat beside its executable, so it goes to a folder
; the user owns, and the installer needs no administrator.
;
; Silent use: setup.exe /S [/NOSTARTUP] [/NORUN] [/NOSMART] [/D=folder]
;   /NOSTARTUP  no shortcut in the Startup folder
;   /NORUN      do not start Tarnwell at the end
;   /NOSMART    a new installation starts with smart mode off (an upgrade keeps what it had)

Unicode true
!include LogicLib.nsh
!include x64.nsh
!include FileFunc.nsh
!include Sections.nsh

!ifndef ARCH | VERSION | VERSION4 | STAGE | OUTFILE
!error "define ARCH, VERSION, VERSION4, STAGE and OUTFILE (see scripts/package.sh)"
!endif

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tarnwell"

Name "Tarnwell ${VERSION}"
OutFile "${OUTFILE}"
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\Programs\Tarnwell"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
SetCompressor /SOLID lzma
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION4}"
VIAddVersionKey "ProductName" "Tarnwell"
VIAddVersionKey "CompanyName" "The Tarnwell developers"
VIAddVersionKey "FileDescription" "Tarnwell setup (${ARCH})"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "MIT License, The Tarnwell developers"

; The folder first: whether it is an upgrade decides what the smart mode box starts as.
Page directory
Page components SmartDefaultForFolder
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; The tool's own console stays hidden: nsExec runs it without a window.
!macro RunCtl ARGS
    nsExec::ExecToLog '"$INSTDIR\tarnwellctl.exe" ${ARGS}'
    Pop $0
!macroend

; Ends the Tarnwell of this folder, in order if it answers, at once if not; a Tarnwell that
; runs from elsewhere (a portable one) is none of ours and keeps running.
!macro EndTarnwellOfFolder CTL
    nsExec::ExecToLog '"${CTL}" exit --exe "$INSTDIR\tarnwell.exe"'
    Pop $0
    ${If} $0 == 3
        nsExec::ExecToLog '"${CTL}" quit --exe "$INSTDIR\tarnwell.exe"'
        Pop $0
    ${EndIf}
!macroend

Var NoSmart            ; 1: /NOSMART was given
Var SmartDefaultFolder ; the folder the smart mode box's default was chosen for

Section "Tarnwell (required)" SecMain
    SectionIn RO
    SetOutPath "$INSTDIR"
    ; An older Tarnwell still running from here holds its executable open. This package's
    ; tool ends it: an older one ends whichever Tarnwell runs.
    ${If} ${FileExists} "$INSTDIR\tarnwell.exe"
        InitPluginsDir
        File "/oname=$PLUGINSDIR\tarnwellctl.exe" "${STAGE}\tarnwellctl.exe"
        !insertmacro EndTarnwellOfFolder "$PLUGINSDIR\tarnwellctl.exe"
    ${EndIf}
    File "${STAGE}\tarnwell.exe"
    File "${STAGE}\tarnwellctl.exe"
    File "${STAGE}\tarnwell-settings.exe"
    File "${STAGE}\README.md"
    File "${STAGE}\LICENSE"
    ; Without a settings file Tarnwell starts with every option off and ends as soon as no
    ; Firefox runs, as at logon; its starting values keep it running. An existing file (an
    ; upgrade) is kept.
    !insertmacro RunCtl 'init --exe "$INSTDIR\tarnwell.exe"'

    WriteUninstaller "$INSTDIR\uninstall.exe"
    CreateDirectory "$SMPROGRAMS\Tarnwell"
    CreateShortCut "$SMPROGRAMS\Tarnwell\Tarnwell.lnk" "$INSTDIR\tarnwellctl.exe" \
        'launch "$INSTDIR\tarnwell.exe"' "$INSTDIR\tarnwell.exe" 0 SW_SHOWMINIMIZED
    ; A windowed program: it starts Tarnwell when needed and opens its settings window.
    CreateShortCut "$SMPROGRAMS\Tarnwell\Tarnwell Settings.lnk" "$INSTDIR\tarnwell-settings.exe" \
        "" "$INSTDIR\tarnwell.exe" 0
    CreateShortCut "$SMPROGRAMS\Tarnwell\Stop Tarnwell.lnk" "$INSTDIR\tarnwellctl.exe" \
        "exit" "$INSTDIR\tarnwell.exe" 0 SW_SHOWMINIMIZED
    CreateShortCut "$SMPROGRAMS\Tarnwell\Tarnwell README.lnk" "$WINDIR\notepad.exe" \
        '"$INSTDIR\README.md"'
    CreateShortCut "$SMPROGRAMS\Tarnwell\Uninstall Tarnwell.lnk" "$INSTDIR\uninstall.exe"

    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Tarnwell (${ARCH})"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "The Tarnwell developers"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\tarnwell.exe"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

; Checked by default for a new installation: it trims only what helps. An upgrade starts
; unchecked (SetSmartDefault). The choice is written by the hidden section below; memory
; priority and the full-screen pause are on by default, so "smart = on" alone turns on all
; three.
Section "Smart mode: trim only what helps, with memory priority and the full-screen pause" SecSmart
SectionEnd

Section "-Smart mode choice"
    ; Only where no smart settings file is: an existing one is an earlier choice (or the
    ; user's own lines) and stays exactly as it is. Off is written too, so that a later
    ; installation keeps it.
    ${IfNot} ${FileExists} "$INSTDIR\tarnwell-smart.ini"
        ${If} ${SectionIsSelected} ${SecSmart}
            !insertmacro RunCtl 'set smart on --exe "$INSTDIR\tarnwell.exe"'
        ${Else}
            !insertmacro RunCtl 'set smart off --exe "$INSTDIR\tarnwell.exe"'
        ${EndIf}
    ${EndIf}
SectionEnd

Section "Start with Windows" SecStartup
    ; launch starts Tarnwell unless it runs and shows its tray icon with monitoring on.
    CreateShortCut "$SMSTARTUP\Tarnwell.lnk" "$INSTDIR\tarnwellctl.exe" \
        'launch "$INSTDIR\tarnwell.exe"' "$INSTDIR\tarnwell.exe" 0 SW_SHOWMINIMIZED
SectionEnd

Section "Start Tarnwell now" SecRun
    !insertmacro RunCtl 'launch "$INSTDIR\tarnwell.exe"'
SectionEnd

Function .onInit
    SetShellVarContext current
!if "${ARCH}" == "x86_64"
    ${IfNot} ${RunningX64}
        MessageBox MB_OK|MB_ICONSTOP "This is the 64-bit Tarnwell; this Windows is 32-bit. \
            Use the i686 setup instead." /SD IDOK
        Abort
    ${EndIf}
!endif
    ${GetParameters} $R0
    ClearErrors
    ${GetOptions} $R0 "/NOSTARTUP" $R1
    ${IfNot} ${Errors}
        SectionSetFlags ${SecStartup} 0
    ${EndIf}
    ClearErrors
    ${GetOptions} $R0 "/NORUN" $R1
    ${IfNot} ${Errors}
        SectionSetFlags ${SecRun} 0
    ${EndIf}
    ClearErrors
    ${GetOptions} $R0 "/NOSMART" $R1
    StrCpy $NoSmart 0
    ${IfNot} ${Errors}
        StrCpy $NoSmart 1
    ${EndIf}
    ; A silent installation shows no page: the folder is final here (/D= or the last one).
    Call SetSmartDefault
FunctionEnd

; An installation before smart mode existed has no smart settings file, and switching it on
; would change what an upgrade trims. An earlier Tarnwell's settings file or program in the
; folder, or this user's uninstall entry, makes it an upgrade: smart mode stays off unless
; the user checks the box.
Function SetSmartDefault
    StrCpy $SmartDefaultFolder $INSTDIR
    ReadRegStr $R2 HKCU "${UNINSTALL_KEY}" "InstallLocation"
    ${If} $NoSmart == 1
    ${OrIf} ${FileExists} "$INSTDIR\gZpo.dat"
    ${OrIf} ${FileExists} "$INSTDIR\tarnwell.exe"
    ${OrIf} $R2 != ""
        !insertmacro UnselectSection ${SecSmart}
    ${Else}
        !insertmacro SelectSection ${SecSmart}
    ${EndIf}
FunctionEnd

; Chosen again only when the folder changed since, so a choice made on the page stays.
Function SmartDefaultForFolder
    ${If} $INSTDIR != $SmartDefaultFolder
        Call SetSmartDefault
    ${EndIf}
FunctionEnd

Section "Uninstall"
    SetShellVarContext current
    ; Tarnwell holds its executable open while it runs: end it first.
    ${If} ${FileExists} "$INSTDIR\tarnwellctl.exe"
        !insertmacro EndTarnwellOfFolder "$INSTDIR\tarnwellctl.exe"
    ${EndIf}
    Delete "$SMSTARTUP\Tarnwell.lnk"
    Delete "$SMPROGRAMS\Tarnwell\Tarnwell.lnk"
    Delete "$SMPROGRAMS\Tarnwell\Tarnwell Settings.lnk"
    Delete "$SMPROGRAMS\Tarnwell\Stop Tarnwell.lnk"
    Delete "$SMPROGRAMS\Tarnwell\Tarnwell README.lnk"
    Delete "$SMPROGRAMS\Tarnwell\Uninstall Tarnwell.lnk"
    RMDir "$SMPROGRAMS\Tarnwell"
    Delete "$INSTDIR\tarnwell.exe"
    Delete "$INSTDIR\tarnwellctl.exe"
    Delete "$INSTDIR\tarnwell-settings.exe"
    Delete "$INSTDIR\README.md"
    Delete "$INSTDIR\LICENSE"
    ; The settings files and the temporary siblings a write may have left.
    Delete "$INSTDIR\gZpo.dat"
    Delete "$INSTDIR\gZpo.dat.*.tmp"
    Delete "$INSTDIR\tarnwell-smart.ini"
    Delete "$INSTDIR\tarnwell-smart.ini.*.tmp"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
