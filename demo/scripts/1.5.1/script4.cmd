@echo off
rem Vantrel 1.5.1: show the installed release.
echo Vantrel 1.5.1
"%~dp0VTRLSETP.EXE"
