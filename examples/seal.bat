@echo off
rem Seals a table with dbfseal.exe and acts on its exit status, as a batch
rem file on a workstation would: seal.bat DBFSEAL.EXE TABLE
"%~1" "%~2" 120
set status=%ERRORLEVEL%
rem dbfseal's messages have no line end: end the line before our own words.
if "%status%"=="1" echo.
if "%status%"=="4" echo.
if "%status%"=="6" echo.
if "%status%"=="0" echo sealed %~2
if "%status%"=="1" echo the table could not be opened
if "%status%"=="3" echo the system refused access to the table
if "%status%"=="7" echo the table may be half-written: run dbfseal-mend
exit /b %status%
