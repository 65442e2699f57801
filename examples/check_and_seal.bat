@echo off
rem Seals a table only when no flag file holds it, as dbfseal-info.exe
rem shows, so that the batch file never waits on a flag file left behind:
rem   check_and_seal.bat PROGRAM_FOLDER TABLE
rem A run may still take the flag file between the check and the seal; the
rem seal then waits for it, as every run does.
set held=
for /f "tokens=1,2,3" %%a in ('""%~1\dbfseal-info.exe" "%~2""') do (
  if "%%a %%b %%c"=="flag file present" set held=1
)
if defined held (
  echo a flag file holds %~2: see dbfseal-info.exe
  exit /b 8
)
"%~1\dbfseal.exe" "%~2" 120
exit /b %ERRORLEVEL%
