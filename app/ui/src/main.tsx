import { App } from "./App";
import { mount } from "./shared";
import "./styles.css";

mount("root", <App />);
