@echo off
rem Vantrel 1.5.0: show the installed release.
echo Vantrel 1.5.0
"%~dp0VTRLSETP.EXE"
