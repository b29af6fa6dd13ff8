; Per-user installer for the Windows program, built on Linux by scripts/windows.sh:
;   makensis -DOUT=Lumerra-Setup.exe -DPROGRAM=lumerra.exe -DVERSION=x.y.z -DPREFIX=ruredi installer/lumerra.nsi
; Installs into %LOCALAPPDATA%\Programs\Lumerra without administrator rights, in a folder only
; the user (with the system and the administrators) may write: a DLL someone else could put
; beside the program would load before the system's. The uninstaller removes the program
; and what the program itself put beside it (copies a self-update moved aside or left from
; earlier versions, hwcheck.json); the user's settings, cache and videos live elsewhere (the
; data folders under %APPDATA% and %LOCALAPPDATA%, the chosen output folders) and are never
; touched. The program is x86-64 only, and so is the installer (it also runs on a 64-bit-only
; Wine).
Target amd64-unicode
RequestExecutionLevel user
SetCompressor /SOLID lzma

!define NAME "Lumerra"
!ifndef PREFIX
  !define PREFIX "ruredi"  ; the build's LUMERRA_UPDATE_PREFIX
!endif
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Lumerra"

Name "${NAME}"
OutFile "${OUT}"
InstallDir "$LOCALAPPDATA\Programs\${NAME}"
ShowInstDetails nevershow
ShowUninstDetails nevershow

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; The install folder's access list: the user, the system and the administrators alone, kept
; from inheriting what the folder above gives (a folder such as C:\Lumerra would let every user
; add files). $0 is 0 on success.
Function MakeFolderPrivate
  StrCpy $0 1
  ; The user's SID from the process token (TOKEN_QUERY, TokenUser).
  System::Call 'advapi32::OpenProcessToken(p -1, i 8, *p .r1) i .r2'
  StrCmp $2 0 done
  System::Call 'advapi32::GetTokenInformation(p r1, i 1, p 0, i 0, *i .r3)'
  System::Alloc $3
  Pop $4
  System::Call 'advapi32::GetTokenInformation(p r1, i 1, p r4, i r3, *i .r3) i .r2'
  System::Call 'kernel32::CloseHandle(p r1)'
  StrCmp $2 0 free
  System::Call '*$4(p .r5)'
  System::Call 'advapi32::ConvertSidToStringSidW(p r5, *p .r6) i .r2'
  StrCmp $2 0 free
  System::Call '*$6(&w256 .r7)'
  System::Call 'kernel32::LocalFree(p r6)'
  System::Call 'advapi32::ConvertStringSecurityDescriptorToSecurityDescriptorW(w "D:P(A;OICI;FA;;;$7)(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", i 1, *p .r8, p 0) i .r2'
  StrCmp $2 0 free
  System::Call 'advapi32::GetSecurityDescriptorDacl(p r8, *i .r2, *p .r9, *i .r3) i .r2'
  ; SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION
  System::Call 'advapi32::SetNamedSecurityInfoW(w "$INSTDIR", i 1, i 0x80000004, p 0, p 0, p r9, p 0) i .r0'
  System::Call 'kernel32::LocalFree(p r8)'
free:
  System::Free $4
done:
FunctionEnd

Section "Install"
  SetShellVarContext current
  CreateDirectory "$INSTDIR"
  Call MakeFolderPrivate
  StrCmp $0 0 +3
    MessageBox MB_ICONSTOP|MB_OK "无法设置安装目录的访问权限：$INSTDIR" /SD IDOK
    Abort
  SetOutPath "$INSTDIR"
  File "/oname=lumerra.exe" "${PROGRAM}"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\${NAME}.lnk" "$INSTDIR\lumerra.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\lumerra.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  Delete "$SMPROGRAMS\${NAME}.lnk"
  Delete "$INSTDIR\lumerra.exe"
  ; What the program put beside itself: copies a self-update moved aside (lumerra.old-*.exe)
  ; or left half placed (lumerra.new-*.exe), versioned copies of earlier versions' updates,
  ; and the hardware check's file.
  Delete "$INSTDIR\lumerra.*.exe"
  Delete "$INSTDIR\${PREFIX}*.exe"
  Delete "$INSTDIR\hwcheck.json"
  Delete "$INSTDIR\uninstall.exe"
  ; Only an empty folder goes: anything else someone put there stays.
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
