; Setup program of Nimbo Drive: a per-user installation, no administrator rights.
;
;   Nimbo-Drive-setup.exe [/P | /S] [/UPDATE] [/R] [/ARGS argument...]
;     /P       passive: progress only, no questions
;     /S       silent: no window at all
;     /UPDATE  replace an installed, possibly running program (it is ended first)
;     /R       start the program afterwards
;     /ARGS    everything after it goes to the started program
;
; makensis -DPROGRAMM=… -DBEGLEITER=… -DLIZENZEN=… -DSYMBOLE=… -DVERSION=… -DAUSGABE=… nimbo-drive.nsi

Unicode true
Target amd64-unicode
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include "FileFunc.nsh"
!include "LogicLib.nsh"

!define PRODUKT "Nimbo Drive"
!define DEINSTALL_SCHLUESSEL "Software\Microsoft\Windows\CurrentVersion\Uninstall\NimboDrive"
!define AUTOSTART_SCHLUESSEL "Software\Microsoft\Windows\CurrentVersion\Run"

Name "${PRODUKT}"
OutFile "${AUSGABE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUKT}"
InstallDirRegKey HKCU "${DEINSTALL_SCHLUESSEL}" "InstallLocation"
Icon "${SYMBOLE}\icon.ico"
UninstallIcon "${SYMBOLE}\icon.ico"
ShowInstDetails show
ShowUninstDetails show

LoadLanguageFile "${NSISDIR}\Contrib\Language files\German.nlf"
VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUKT}"
VIAddVersionKey "FileDescription" "${PRODUKT} – Einrichtung"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "CompanyName" "NBM GmbH"
VIAddVersionKey "LegalCopyright" "NBM GmbH"

Var Passiv
Var Aktualisieren
Var Starten
Var Argumente

Page directory OrdnerSeite
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; Splits the parameters at the first word "/ARGS": the switches before it, the program's arguments after.
Function ParameterLesen
  ${GetParameters} $0
  StrCpy $Argumente ""
  StrCpy $1 $0
  StrLen $2 $0
  StrCpy $3 0
  ${DoWhile} $3 < $2
    StrCpy $4 $0 5 $3
    IntOp $5 $3 - 1
    StrCpy $6 " "
    ${If} $3 > 0
      StrCpy $6 $0 1 $5
    ${EndIf}
    IntOp $7 $3 + 5
    StrCpy $8 $0 1 $7
    ${If} $4 == "/ARGS"
    ${AndIf} $6 == " "
    ${If} $8 == " "
    ${OrIf} $8 == ""
      StrCpy $1 $0 $3
      IntOp $7 $7 + 1
      StrCpy $Argumente $0 "" $7
      ${Break}
    ${EndIf}
    ${EndIf}
    IntOp $3 $3 + 1
  ${Loop}
  ; Only the switches before /ARGS are read, so no argument of the program is taken for one.
  StrCpy $1 " $1 "
  StrCpy $Passiv 0
  StrCpy $Aktualisieren 0
  StrCpy $Starten 0
  ClearErrors
  ${GetOptions} $1 "/P" $9
  ${IfNot} ${Errors}
    StrCpy $Passiv 1
  ${EndIf}
  ClearErrors
  ${GetOptions} $1 "/UPDATE" $9
  ${IfNot} ${Errors}
    StrCpy $Aktualisieren 1
  ${EndIf}
  ClearErrors
  ${GetOptions} $1 "/R" $9
  ${IfNot} ${Errors}
    StrCpy $Starten 1
  ${EndIf}
FunctionEnd

Function .onInit
  SetShellVarContext current
  Call ParameterLesen
  ${If} $Passiv == 1
    SetAutoClose true
  ${EndIf}
FunctionEnd

Function OrdnerSeite
  ; Passive runs and updates ask nothing: the folder stays the installed one or the default.
  ${If} $Passiv == 1
  ${OrIf} $Aktualisieren == 1
    Abort
  ${EndIf}
FunctionEnd

; The running program holds its files; it normally ends by itself right after starting the update,
; otherwise it is ended after 10 seconds.
!macro LaufendesBeenden un
Function ${un}LaufendesBeenden
  StrCpy $0 0
  ${Do}
    ClearErrors
    FileOpen $1 "$INSTDIR\Nimbo-Drive.exe" a
    ${IfNot} ${Errors}
      FileClose $1
      ${Break}
    ${EndIf}
    ${If} ${FileExists} "$INSTDIR\Nimbo-Drive.exe"
    ${Else}
      ${Break}
    ${EndIf}
    ${If} $0 == 20
      nsExec::Exec '"$SYSDIR\taskkill.exe" /F /IM Nimbo-Drive.exe'
      Pop $1
    ${EndIf}
    ${If} $0 == 40
      ${Break}
    ${EndIf}
    Sleep 500
    IntOp $0 $0 + 1
  ${Loop}
FunctionEnd
!macroend
!insertmacro LaufendesBeenden ""
!insertmacro LaufendesBeenden "un."

Section "${PRODUKT}"
  SetShellVarContext current
  ${If} $Aktualisieren == 1
    Call LaufendesBeenden
  ${EndIf}
  SetOutPath "$INSTDIR"
  SetOverwrite on
  File "/oname=Nimbo-Drive.exe" "${PROGRAMM}"
  File "/oname=rclone.exe" "${BEGLEITER}"
  File "/oname=LIZENZEN.txt" "${LIZENZEN}"
  SetOutPath "$INSTDIR\icons"
  File "${SYMBOLE}\32x32.png"
  File "${SYMBOLE}\128x128.png"
  File "${SYMBOLE}\128x128@2x.png"
  File "${SYMBOLE}\icon.ico"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\Deinstallieren.exe"
  CreateShortcut "$SMPROGRAMS\${PRODUKT}.lnk" "$INSTDIR\Nimbo-Drive.exe" "" "$INSTDIR\icons\icon.ico"

  WriteRegStr HKCU "${DEINSTALL_SCHLUESSEL}" "DisplayName" "${PRODUKT}"
  WriteRegStr HKCU "${DEINSTALL_SCHLUESSEL}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${DEINSTALL_SCHLUESSEL}" "Publisher" "NBM GmbH"
  WriteRegStr HKCU "${DEINSTALL_SCHLUESSEL}" "DisplayIcon" "$INSTDIR\icons\icon.ico"
  WriteRegStr HKCU "${DEINSTALL_SCHLUESSEL}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${DEINSTALL_SCHLUESSEL}" "UninstallString" '"$INSTDIR\Deinstallieren.exe"'
  WriteRegStr HKCU "${DEINSTALL_SCHLUESSEL}" "QuietUninstallString" '"$INSTDIR\Deinstallieren.exe" /S'
  WriteRegDWORD HKCU "${DEINSTALL_SCHLUESSEL}" "NoModify" 1
  WriteRegDWORD HKCU "${DEINSTALL_SCHLUESSEL}" "NoRepair" 1

  ${If} $Starten == 1
    Exec '"$INSTDIR\Nimbo-Drive.exe" $Argumente'
  ${EndIf}
SectionEnd

; The program's files go; the user's data (settings, logs, cache, the stored login) stays.
Section "Uninstall"
  SetShellVarContext current
  Call un.LaufendesBeenden
  Delete "$INSTDIR\Nimbo-Drive.exe"
  Delete "$INSTDIR\rclone.exe"
  Delete "$INSTDIR\LIZENZEN.txt"
  Delete "$INSTDIR\icons\32x32.png"
  Delete "$INSTDIR\icons\128x128.png"
  Delete "$INSTDIR\icons\128x128@2x.png"
  Delete "$INSTDIR\icons\icon.ico"
  RMDir "$INSTDIR\icons"
  Delete "$INSTDIR\Deinstallieren.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUKT}.lnk"
  DeleteRegKey HKCU "${DEINSTALL_SCHLUESSEL}"
  ; An autostart entry would point at the removed program.
  DeleteRegValue HKCU "${AUTOSTART_SCHLUESSEL}" "${PRODUKT}"
SectionEnd
