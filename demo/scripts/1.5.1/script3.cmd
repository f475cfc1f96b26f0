@echo off
rem Vantrel 1.5.1: keep a copy of the user settings before they are changed.
if not exist "%~dp0SETTINGS" mkdir "%~dp0SETTINGS"
if not exist "%~dp0VANTREL.INI" goto :EOF
copy /Y "%~dp0VANTREL.INI" "%~dp0SETTINGS\VANTREL.BAK" >nul
