@echo off
rem Vantrel 1.5.1: start the Vantrel setup program from its own directory.
setlocal
cd /d "%~dp0"
VTRLSETP.EXE %*
if errorlevel 1 echo Vantrel setup failed with code %errorlevel%.
endlocal
