@echo off
rem Vantrel 1.5.0: start the Vantrel setup program from its own directory.
setlocal
cd /d "%~dp0"
VTRLSETP.EXE %*
endlocal
