@echo off
rem Vantrel 1.5.0: keep a copy of the user settings before they are changed.
if not exist "%~dp0SETTINGS" mkdir "%~dp0SETTINGS"
copy "%~dp0VANTREL.INI" "%~dp0SETTINGS\VANTREL.BAK"
