import { App } from "./App";
import "./fonts";
import { mount } from "./shared";
import "./styles.css";

mount("root", <App />);
