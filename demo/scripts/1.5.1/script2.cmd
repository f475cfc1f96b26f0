@echo off
rem Vantrel 1.5.1: put the installation on the module search path.
rem The directory is quoted so that a path with blanks stays one entry.
set "VANTREL_HOME=%~dp0"
set "BEGINLIBPATH=%VANTREL_HOME%;%BEGINLIBPATH%"
