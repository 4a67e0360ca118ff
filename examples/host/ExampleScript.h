// The host's side of the configuration: a script tree built in memory and a
// loader that hands it to the library. A real host reads its own script
// format here (the reference host in host/ reads XML); the library sees only
// IScriptLoader, IScript and IScriptNode.
#ifndef LOCKOUT_EXAMPLE_SCRIPT_H
#define LOCKOUT_EXAMPLE_SCRIPT_H

#include <lockout/IScript.h>

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

// One element of the tree: its name, its integer attributes and children.
class CExampleNode final : public IScriptNode
{
public:
    CExampleNode(std::string name, std::vector<std::pair<std::string, int32_t>> attributes)
        : m_Name(std::move(name)), m_Attributes(std::move(attributes))
    {
    }

    // Removes every child, so the host can build the tree again.
    void Clear() { m_Children.clear(); }

    // Adds a child and returns it; the node owns its children.
    CExampleNode& Add(std::string name, std::vector<std::pair<std::string, int32_t>> attributes)
    {
        m_Children.emplace_back(new CExampleNode(std::move(name), std::move(attributes)));
        return *m_Children.back();
    }

    int32_t LOCKOUT_THISCALL GetID() override
    {
        int32_t id = 0;
        GetInt("ID", &id, 0);
        return id;
    }
    const char* LOCKOUT_THISCALL GetName() override { return m_Name.c_str(); }
    int32_t LOCKOUT_THISCALL GetChildCount() override
    {
        return static_cast<int32_t>(m_Children.size());
    }
    IScriptNode* LOCKOUT_THISCALL GetChild(int32_t index) override
    {
        if (index < 0 || index >= GetChildCount())
            return nullptr;
        return m_Children[static_cast<size_t>(index)].get();
    }
    int32_t LOCKOUT_THISCALL GetLine() override { return 0; }
    int32_t LOCKOUT_THISCALL GetInt(const char* key, int32_t* out, int32_t defaultValue) override
    {
        for (const auto& attribute : m_Attributes)
        {
            if (attribute.first == key)
            {
                *out = attribute.second;
                return 1;
            }
        }
        *out = defaultValue;
        return 0;
    }

private:
    std::string m_Name;
    std::vector<std::pair<std::string, int32_t>> m_Attributes;
    std::vector<std::unique_ptr<CExampleNode>> m_Children;
};

class CExampleScript final : public IScript
{
public:
    explicit CExampleScript(std::string name) : m_Name(std::move(name)), m_Root("Lockout", {}) {}

    CExampleNode& Root() { return m_Root; }

    IScriptNode* LOCKOUT_THISCALL GetRoot() override { return &m_Root; }
    const char* LOCKOUT_THISCALL GetName() override { return m_Name.c_str(); }

private:
    std::string m_Name;
    CExampleNode m_Root;
};

// Hands the script to each sink registered for its path, at Load and again
// at every Reload. The library builds its table from the tree during the
// call and keeps no pointer into it, so the tree may change afterwards.
class CExampleLoader final : public IScriptLoader
{
public:
    explicit CExampleLoader(CExampleScript& script) : m_Script(script) {}

    int32_t LOCKOUT_THISCALL Load(const char* path, IScriptLoadSink* sink) override
    {
        if (path == nullptr || sink == nullptr || m_Script.GetName() != std::string(path))
            return 0;
        m_Sinks.push_back(sink);
        return sink->OnScriptLoaded(0, &m_Script, path);
    }

    int32_t LOCKOUT_THISCALL Reload(const char* path) override
    {
        if (path == nullptr || m_Script.GetName() != std::string(path))
            return 0;
        // A copy: a sink may withdraw while it is told.
        std::vector<IScriptLoadSink*> sinks = m_Sinks;
        for (IScriptLoadSink* sink : sinks)
            sink->OnScriptReloaded(0, &m_Script, path);
        return 1;
    }

    int32_t LOCKOUT_THISCALL Unload(const char* /*path*/, IScriptLoadSink* sink) override
    {
        for (size_t i = 0; i < m_Sinks.size(); ++i)
        {
            if (m_Sinks[i] == sink)
            {
                m_Sinks.erase(m_Sinks.begin() + static_cast<ptrdiff_t>(i));
                return 1;
            }
        }
        return 0;
    }

    size_t SinkCount() const { return m_Sinks.size(); }

private:
    CExampleScript& m_Script;
    std::vector<IScriptLoadSink*> m_Sinks;
};

#endif
