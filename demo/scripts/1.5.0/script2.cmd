@echo off
rem Vantrel 1.5.0: put the installation on the module search path.
set BEGINLIBPATH=%~dp0;%BEGINLIBPATH%
set VANTREL_HOME=%~dp0
