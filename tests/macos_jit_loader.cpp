// Library loading for the render of the macOS x86_64 code on Linux: a
// "library" is an archive of the Mach-O x86_64 objects of one plug-in, the
// objects its bundle slice is linked from, and LLVM's JIT linker (JITLink)
// links them into this process in place of the dynamic loader. Each library
// gets its own symbol space, as each bundle has its own copy of the core.
// The objects' undefined symbols resolve against this process: the host
// operations against the stand-in host, the C functions against the C
// library, with Mach-O's leading underscore taken off. The other platform
// services are platform_posix.cpp's.
#include "host/platform.h"

#include <llvm/ExecutionEngine/Orc/Core.h>
#include <llvm/ExecutionEngine/Orc/ExecutionUtils.h>
#include <llvm/ExecutionEngine/Orc/ExecutorProcessControl.h>
#include <llvm/ExecutionEngine/Orc/ObjectLinkingLayer.h>
#include <llvm/Object/Archive.h>
#include <llvm/Support/Error.h>
#include <llvm/Support/MemoryBuffer.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

namespace vxhost::platform {

namespace {

using namespace llvm;
using namespace llvm::orc;

struct Jit {
    std::unique_ptr<ExecutionSession> session;
    std::unique_ptr<ObjectLinkingLayer> linker;
    std::map<std::string, JITDylib*> libraries; // by path
};

std::string text_of(Error e) {
    return toString(std::move(e));
}

// The one session, made on first use and ended when the process exits.
Jit* jit(std::string* why) {
    static Jit* j = [why]() -> Jit* {
        auto control = SelfExecutorProcessControl::Create();
        if (!control) {
            if (why) *why = text_of(control.takeError());
            return nullptr;
        }
        auto* made = new Jit;
        made->session = std::make_unique<ExecutionSession>(std::move(*control));
        made->linker = std::make_unique<ObjectLinkingLayer>(*made->session);
        std::atexit([] {
            if (j && j->session) cantFail(j->session->endSession());
        });
        return made;
    }();
    return j;
}

std::mutex lock; // the host may load from several threads

// The one name macOS's C library has and the Linux one has not: the stack
// protector's guard word, a variable there (Linux keeps it per thread).
uintptr_t stack_guard = 0x5f5b7a3c1e2d4c9bu;

} // namespace

void* library_open(const std::string& path, std::string* why) {
    std::lock_guard<std::mutex> hold(lock);
    Jit* j = jit(why);
    if (!j) return nullptr;
    auto fail = [&](std::string reason) -> void* {
        if (why) *why = path + ": " + reason;
        return nullptr;
    };
    auto buffer = MemoryBuffer::getFile(path);
    if (!buffer) return fail(buffer.getError().message());
    auto archive = object::Archive::create((*buffer)->getMemBufferRef());
    if (!archive) return fail(text_of(archive.takeError()));
    auto library = j->session->createJITDylib(path);
    if (!library) return fail(text_of(library.takeError()));
    JITDylib& dylib = *library;
    SymbolMap darwin_only;
    darwin_only[j->session->intern("___stack_chk_guard")] = {
        ExecutorAddr::fromPtr(&stack_guard), JITSymbolFlags::Exported};
    if (Error e = dylib.define(absoluteSymbols(std::move(darwin_only)))) return fail(text_of(std::move(e)));
    auto process = DynamicLibrarySearchGenerator::GetForCurrentProcess('_');
    if (!process) return fail(text_of(process.takeError()));
    dylib.addGenerator(std::move(*process));
    Error children = Error::success();
    for (const auto& child : (*archive)->children(children)) {
        auto member = child.getMemoryBufferRef();
        if (!member) return fail(text_of(member.takeError()));
        if (Error e = j->linker->add(dylib, MemoryBuffer::getMemBufferCopy(member->getBuffer(),
                                                                              member->getBufferIdentifier())))
            return fail(text_of(std::move(e)));
    }
    if (children) return fail(text_of(std::move(children)));
    j->libraries[path] = &dylib;
    return &dylib;
}

// The symbol by its C name: Mach-O names carry a leading underscore. Looking
// it up links the library's objects.
void* library_symbol(void* library, const char* name) {
    std::lock_guard<std::mutex> hold(lock);
    Jit* j = jit(nullptr);
    if (!j || !library) return nullptr;
    auto found = j->session->lookup({static_cast<JITDylib*>(library)},
                                    j->session->intern(std::string("_") + name));
    if (!found) {
        j->session->reportError(found.takeError());
        return nullptr;
    }
    return found->getAddress().toPtr<void*>();
}

void library_close(void* library) {
    std::lock_guard<std::mutex> hold(lock);
    Jit* j = jit(nullptr);
    if (!j || !library) return;
    for (auto it = j->libraries.begin(); it != j->libraries.end(); ++it)
        if (it->second == library) {
            cantFail(j->session->removeJITDylib(*it->second));
            j->libraries.erase(it);
            return;
        }
}

bool library_resident(const std::string& path) {
    std::lock_guard<std::mutex> hold(lock);
    Jit* j = jit(nullptr);
    return j && j->libraries.count(path) != 0;
}

} // namespace vxhost::platform
