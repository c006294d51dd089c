// The language-model providers a user can bring a key for.

export interface ProviderInfo {
  id: string;
  name: string;
  needsKey: boolean;
  // A model to try the key with.
  model: string;
}

export const providers: ProviderInfo[] = [
  { id: "openai", name: "OpenAI", needsKey: true, model: "gpt-4o-mini" },
  { id: "anthropic", name: "Anthropic", needsKey: true, model: "claude-3-5-haiku-latest" },
  { id: "gemini", name: "Google Gemini", needsKey: true, model: "gemini-2.0-flash" },
  { id: "mistral", name: "Mistral AI", needsKey: true, model: "mistral-small-latest" },
  { id: "groq", name: "Groq", needsKey: true, model: "llama-3.1-8b-instant" },
  { id: "cerebras", name: "Cerebras", needsKey: true, model: "llama3.1-8b" },
  { id: "deepseek", name: "DeepSeek", needsKey: true, model: "deepseek-chat" },
  { id: "xai", name: "xAI", needsKey: true, model: "grok-2-latest" },
  { id: "openrouter", name: "OpenRouter", needsKey: true, model: "openai/gpt-4o-mini" },
  { id: "nvidia", name: "NVIDIA", needsKey: true, model: "meta/llama-3.1-8b-instruct" },
  { id: "ollama", name: "Ollama (this computer)", needsKey: false, model: "llama3.2" },
];

// What a test completion said, in one line.
export function replyText(answer: unknown, model: string): string {
  const a = answer as { choices?: { message?: { content?: unknown } }[]; model?: unknown } | null;
  const content = a?.choices?.[0]?.message?.content;
  const who = typeof a?.model === "string" && a.model ? a.model : model;
  if (typeof content === "string" && content.trim()) {
    const text = content.trim().replace(/\s+/g, " ");
    return `${who} answered: “${text.length > 80 ? `${text.slice(0, 80)}…` : text}”`;
  }
  return `${who} answered.`;
}
