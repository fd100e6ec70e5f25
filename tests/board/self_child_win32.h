// A Windows test that needs a process started with a command line of its
// own (the wide command line is the process's, fixed at its start) starts
// this test program again with one case, and reads what that case wrote.
#pragma once
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <string>

// Set in the child: the case runs only there.
constexpr const wchar_t* k_tu_child_var = L"QF_TEST_CHILD";

// Runs the case `test` (Suite.Name) alone in a new process of this program,
// tail after it on its command line; what the child wrote to standard error
// (its lines ended by LF alone), and its exit code in *code. A child that could not be started gives a text
// no case expects.
inline std::string tu_run_child(const std::wstring& test, const std::wstring& tail, DWORD* code)
{
    wchar_t exe[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, exe, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return "(no name of this program)";
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const wchar_t* err_name = L"child-stderr.txt";
    HANDLE err = CreateFileW(err_name, GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (err == INVALID_HANDLE_VALUE)
        return "(no file for the child's standard error)";
    std::wstring line = L"\"" + std::wstring(exe) + L"\" --gtest_filter=" + test + L" " + tail;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    si.hStdError = err;
    PROCESS_INFORMATION pi{};
    SetEnvironmentVariableW(k_tu_child_var, L"1");
    const BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    SetEnvironmentVariableW(k_tu_child_var, nullptr);
    CloseHandle(err);
    if (!started)
        return "(the child did not start)";
    WaitForSingleObject(pi.hProcess, INFINITE);
    GetExitCodeProcess(pi.hProcess, code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    std::string got;
    HANDLE in = CreateFileW(err_name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (in == INVALID_HANDLE_VALUE)
        return "(the child's standard error cannot be read)";
    char buf[4096];
    for (DWORD got_n = 0; ReadFile(in, buf, sizeof buf, &got_n, nullptr) && got_n > 0;)
        got.append(buf, got_n);
    CloseHandle(in);
    // The child's text streams end lines in CR LF.
    std::erase(got, '\r');
    return got;
}

// True in the child that tu_run_child started.
inline bool tu_in_child() { return GetEnvironmentVariableW(k_tu_child_var, nullptr, 0) > 0; }
