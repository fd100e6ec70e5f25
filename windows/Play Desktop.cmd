@echo off
rem Plays Quellfire in a window with mouse and keyboard, without a headset.
cd /d "%~dp0"
"%~dp0quellfire.exe" --desktop %*
exit /b %ERRORLEVEL%
