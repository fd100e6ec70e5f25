@echo off
rem Plays Quellfire in a window with mouse and keyboard, without a headset.
rem cmd cannot name its own file when the folder's path passes 242 characters:
rem say so rather than fail on a name that has gone empty.
if "%~dp0"=="" (
  echo This folder's path is too long for Play Desktop.cmd: at most 242 characters.
  echo Move the folder to a shorter path, or start quellfire.exe --desktop.
  pause
  exit /b 2
)
rem The program works in its own folder and reads the names typed after this
rem from the folder they were typed in: this stays where it was started.
"%~dp0quellfire.exe" --desktop %*
exit /b %ERRORLEVEL%
